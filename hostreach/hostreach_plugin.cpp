#include "hostreach/hostreach_plugin.h"

#include <array>
#include <exception>
#include <optional>

#include "hostreach/base64.h"
#include "hostreach/command_limits.h"
#include "hostreach/keyboard_layout.h"
#include "toolkit/host_channel.h"

namespace deskhand {

using toolkit::MethodCall;
using toolkit::MethodResult;
using toolkit::Value;
using toolkit::ValueList;
using toolkit::ValueMap;

std::shared_ptr<HostSystem> createHostSystem() {
    return createHostBackend().system;
}

void HostreachPlugin::registerWithRegistrar(toolkit::Registrar& registrar) {
    registerWithRegistrar(registrar, createHostSystem());
}

void HostreachPlugin::registerWithRegistrar(toolkit::Registrar& registrar,
                                            std::shared_ptr<HostSystem> system) {
    const toolkit::MethodChannel channel(registrar.messenger(), hostchannel::kChannelName);
    registrar.addMethodCallDelegate(std::make_shared<HostreachPlugin>(std::move(system)), channel);
}

HostreachPlugin::HostreachPlugin(std::shared_ptr<HostSystem> system)
    : m_system(std::move(system)), m_typing(std::make_shared<TypingState>()) {
    m_typing->plugin = this;
    // The observer is removed in the destructor, before the plugin goes.
    m_reportsFrontmost = m_system->observeFrontmostApplication([this] { frontmostChanged(); });
}

MethodResult HostreachPlugin::cancelTyping() {
    auto waiting = std::move(m_typing->waiting);
    m_typing->waiting.clear();
    for (auto& w : waiting) {
        w.result(MethodResult::error(hostchannel::code::kCancelled,
                                     "Typing was cancelled before this text was typed"));
    }
    return MethodResult::success(static_cast<std::int64_t>(waiting.size()));
}

HostreachPlugin::~HostreachPlugin() {
    m_system->observeFrontmostApplication({});
    auto watches = std::move(m_watches);
    m_watches.clear();
    for (auto& watch : watches) {
        watch(
            MethodResult::error(hostchannel::code::kHostFailure, "The host bridge has shut down"));
    }
    m_typing->plugin = nullptr;
    auto waiting = std::move(m_typing->waiting);
    m_typing->waiting.clear();
    for (auto& w : waiting) {
        w.result(
            MethodResult::error(hostchannel::code::kHostFailure, "The host bridge has shut down"));
    }
}

void HostreachPlugin::handleMethodCall(const MethodCall& call, toolkit::ResultCallback result) {
    if (call.method == hostchannel::methodName(hostchannel::Method::WatchActiveApplication)) {
        const auto args = hostchannel::WatchActiveApplicationArgs::from(call.arguments);
        if (!args) {
            result(MethodResult::error(hostchannel::code::kInvalidArguments,
                                       hostchannel::WatchActiveApplicationArgs::kInvalidMessage));
        } else if (auto now = watchActiveApplication(args->since)) {
            result(std::move(*now));
        } else {
            m_watches.push_back(std::move(result));
            if (m_watches.size() > kMaxWatches) {
                // Told early: its caller asks again if it still listens.
                toolkit::ResultCallback oldest = std::move(m_watches.front());
                m_watches.pop_front();
                oldest(MethodResult::success(ValueMap{{hostchannel::kSerial, m_frontmostSerial}}));
            }
        }
        return;
    }
    if (call.method == hostchannel::methodName(hostchannel::Method::TypeText) &&
        (m_typing->pendingRestores > 0 || (!m_typing->waiting.empty() && !m_typing->draining))) {
        // The text of the last paste stays on the pasteboard until its restore has run, so
        // that the application it went to reads that text and not this one. The call waits
        // for it without holding the main thread.
        m_typing->waiting.push_back({call, std::move(result)});
        return;
    }
    MethodResult reply;
    try {
        reply = dispatch(call);
    } catch (const std::exception& e) {
        // Whatever went wrong below, the caller still gets its one reply.
        reply = MethodResult::error(hostchannel::code::kHostFailure, e.what());
    } catch (...) {
        reply = MethodResult::error(hostchannel::code::kHostFailure, "Unexpected failure");
    }
    result(std::move(reply));
}

void HostreachPlugin::runWaitingTypingCalls() {
    if (m_typing->draining) {
        return;
    }
    m_typing->draining = true;
    while (m_typing->pendingRestores == 0 && !m_typing->waiting.empty()) {
        TypingState::Waiting next = std::move(m_typing->waiting.front());
        m_typing->waiting.pop_front();
        handleMethodCall(next.call, std::move(next.result));
    }
    m_typing->draining = false;
}

namespace {

// One entry of the dispatch table: a method of the contract and its handler, which decodes the
// arguments and runs the plugin's operation.
using Handler = MethodResult (*)(HostreachPlugin& plugin, const Value& arguments);
struct Route {
    hostchannel::Method method;
    Handler handler;
};

// Decodes the argument map of Args and runs `run` with it; undecodable arguments are answered
// INVALID_ARGUMENTS with the contract's message, and nothing is done.
template <class Args, class Run>
MethodResult decoded(const Value& arguments, Run run) {
    std::optional<Args> args = Args::from(arguments);
    if (!args) {
        return MethodResult::error(hostchannel::code::kInvalidArguments, Args::kInvalidMessage);
    }
    return run(std::move(*args));
}

MethodResult tooManyKeys(const char* what) {
    return MethodResult::error(hostchannel::code::kTooManyKeys,
                               "At most " + std::to_string(kMaxKeystrokeKeys) + " " + what);
}

using hostchannel::Method;

// In the contract's order; each method once.
constexpr std::array<Route, hostchannel::kMethodCount> kRoutes{{
    {Method::GetPlatformVersion,
     [](HostreachPlugin& p, const Value&) { return p.getPlatformVersion(); }},
    {Method::GetActiveApplication,
     [](HostreachPlugin& p, const Value&) { return p.getActiveApplication(); }},
    {Method::ActivateApplication,
     [](HostreachPlugin& p, const Value& v) {
         return decoded<hostchannel::ActivateApplicationArgs>(
             v, [&](const auto& a) { return p.activateApplication(a.bundleId); });
     }},
    {Method::GetRunningApplications,
     [](HostreachPlugin& p, const Value&) { return p.getRunningApplications(); }},
    {Method::TypeText,
     [](HostreachPlugin& p, const Value& v) {
         return decoded<hostchannel::TypeTextArgs>(
             v, [&](const auto& a) { return p.typeText(a.text); });
     }},
    {Method::CancelTyping, [](HostreachPlugin& p, const Value&) { return p.cancelTyping(); }},
    {Method::GetChromeTabsInfo,
     [](HostreachPlugin& p, const Value&) { return p.getChromeTabsInfo(); }},
    {Method::ActivateChromeTab,
     [](HostreachPlugin& p, const Value& v) {
         return decoded<hostchannel::ActivateChromeTabArgs>(
             v, [&](const auto& a) { return p.activateChromeTab(a.tabIndex); });
     }},
    {Method::SimulateKeystroke,
     [](HostreachPlugin& p, const Value& v) {
         return decoded<hostchannel::SimulateKeystrokeArgs>(v, [&](const auto& a) {
             if (a.keys.size() > kMaxKeystrokeKeys) {
                 return tooManyKeys("keys can be pressed in one call");
             }
             // Each modifier is held down and let go around every key: as many as keys at most.
             if (a.modifiers.size() > kMaxKeystrokeKeys) {
                 return tooManyKeys("modifiers can be held in one call");
             }
             return p.simulateKeystroke(a.keys, a.modifiers);
         });
     }},
    {Method::GetPermissions,
     [](HostreachPlugin& p, const Value& v) {
         return decoded<hostchannel::GetPermissionsArgs>(
             v, [&](const auto& a) { return p.getPermissions(a.promptForAccessibility); });
     }},
    {Method::WatchActiveApplication,
     [](HostreachPlugin& p, const Value& v) {
         return decoded<hostchannel::WatchActiveApplicationArgs>(v, [&](const auto& a) {
             return p.watchActiveApplication(a.since).value_or(MethodResult::success(
                 ValueMap{{hostchannel::kSerial, p.frontmostChangeSerial()}}));
         });
     }},
}};

constexpr bool routesFollowTheContract() {
    for (std::size_t i = 0; i < kRoutes.size(); ++i) {
        if (kRoutes[i].method != static_cast<Method>(i) || kRoutes[i].handler == nullptr) {
            return false;
        }
    }
    return true;
}
static_assert(routesFollowTheContract(), "one route per method, in the contract's order");

}  // namespace

MethodResult HostreachPlugin::dispatch(const MethodCall& call) {
    const std::optional<Method> method = hostchannel::methodNamed(call.method);
    if (!method) {
        return MethodResult::notImplemented();
    }
    return kRoutes[static_cast<std::size_t>(*method)].handler(*this, call.arguments);
}

std::optional<MethodResult> HostreachPlugin::watchActiveApplication(
    std::optional<std::int64_t> since) {
    if (!m_reportsFrontmost) {
        return MethodResult::error(
            hostchannel::code::kNotSupported,
            "This system does not tell of changes of the frontmost application");
    }
    if (since && *since >= m_frontmostSerial) {
        return std::nullopt;
    }
    return MethodResult::success(ValueMap{{hostchannel::kSerial, m_frontmostSerial}});
}

void HostreachPlugin::frontmostChanged() {
    ++m_frontmostSerial;
    auto watches = std::move(m_watches);
    m_watches.clear();
    for (auto& watch : watches) {
        watch(MethodResult::success(ValueMap{{hostchannel::kSerial, m_frontmostSerial}}));
    }
}

MethodResult HostreachPlugin::getPlatformVersion() {
    return MethodResult::success("macOS " + m_system->operatingSystemVersionString());
}

std::string HostreachPlugin::iconText(const RunningApplication& app) {
    // A process keeps its bundle; a relaunch is a new process, so it is drawn anew.
    std::string key = std::to_string(app.processIdentifier());
    key += '\n';
    key += app.bundleIdentifier().value_or(std::string());
    key += '\n';
    key += app.bundlePath().value_or(std::string());
    if (const auto known = m_icons.find(key); known != m_icons.end()) {
        return known->second;
    }
    const auto icon = app.iconPng(kIconSide);
    std::string text = icon ? encodeBase64(*icon) : std::string();
    if (m_icons.size() >= kIconCacheSize) {
        m_icons.clear();
    }
    m_icons.emplace(std::move(key), text);
    return text;
}

ValueMap HostreachPlugin::applicationInfo(const RunningApplication& app) {
    std::string icon = iconText(app);
    return ValueMap{
        {"name", app.localizedName().value_or("Unknown")},
        {"bundleId", app.bundleIdentifier().value_or("Unknown")},
        {"path", app.bundlePath().value_or("Unknown")},
        {"pid", std::to_string(app.processIdentifier())},
        {"icon", std::move(icon)},
    };
}

MethodResult HostreachPlugin::getActiveApplication() {
    const auto app = m_system->frontmostApplication();
    if (!app) {
        return MethodResult::error(hostchannel::code::kNoActiveApp,
                                   "Could not get active application");
    }
    return MethodResult::success(applicationInfo(*app));
}

MethodResult HostreachPlugin::activateApplication(const std::string& bundleId) {
    return MethodResult::success(m_system->launchApplication(bundleId, kLaunchOptions));
}

MethodResult HostreachPlugin::getRunningApplications() {
    ValueList list;
    for (const auto& app : m_system->runningApplications()) {
        const auto bundleId = app->bundleIdentifier();
        if (!bundleId || bundleId->empty() ||
            app->activationPolicy() != ActivationPolicy::Regular) {
            continue;
        }
        list.emplace_back(applicationInfo(*app));
    }
    return MethodResult::success(std::move(list));
}

}  // namespace deskhand
