#include "hostreach/hostreach_plugin.h"

#include <exception>

#include "hostreach/base64.h"
#include "hostreach/command_limits.h"
#include "hostreach/keyboard_layout.h"

namespace deskhand {

using toolkit::MethodCall;
using toolkit::MethodResult;
using toolkit::Value;
using toolkit::ValueList;
using toolkit::ValueMap;

namespace {

MethodResult invalidArguments(const char* message) {
    return MethodResult::error("INVALID_ARGUMENTS", message);
}

// The value under `key` when the arguments are a map holding it; nullptr otherwise.
const Value* argument(const Value& arguments, const char* key) {
    return arguments.isMap() ? arguments.asMap().find(key) : nullptr;
}

std::vector<std::string> toStrings(const ValueList& list) {
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const auto& v : list) {
        out.push_back(v.asString());
    }
    return out;
}

}  // namespace

void HostreachPlugin::registerWithRegistrar(toolkit::Registrar& registrar) {
    registerWithRegistrar(registrar, createHostSystem());
}

void HostreachPlugin::registerWithRegistrar(toolkit::Registrar& registrar,
                                            std::shared_ptr<HostSystem> system) {
    const toolkit::MethodChannel channel(registrar.messenger(), kChannelName);
    registrar.addMethodCallDelegate(std::make_shared<HostreachPlugin>(std::move(system)), channel);
}

HostreachPlugin::HostreachPlugin(std::shared_ptr<HostSystem> system)
    : m_system(std::move(system)), m_typing(std::make_shared<TypingState>()) {
    m_typing->plugin = this;
}

HostreachPlugin::~HostreachPlugin() {
    m_typing->plugin = nullptr;
    auto waiting = std::move(m_typing->waiting);
    m_typing->waiting.clear();
    for (auto& w : waiting) {
        w.result(MethodResult::error("HOST_FAILURE", "The host bridge has shut down"));
    }
}

void HostreachPlugin::handleMethodCall(const MethodCall& call, toolkit::ResultCallback result) {
    if (call.method == "typeText" &&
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
        reply = MethodResult::error("HOST_FAILURE", e.what());
    } catch (...) {
        reply = MethodResult::error("HOST_FAILURE", "Unexpected failure");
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

MethodResult HostreachPlugin::dispatch(const MethodCall& call) {
    const std::string& method = call.method;
    const Value& args = call.arguments;

    if (method == "getPlatformVersion") {
        return getPlatformVersion();
    }
    if (method == "getActiveApplication") {
        return getActiveApplication();
    }
    if (method == "activateApplication") {
        const Value* bundleId = argument(args, "bundleId");
        if (!bundleId || !bundleId->isString()) {
            return invalidArguments("Bundle ID is required");
        }
        return activateApplication(bundleId->asString());
    }
    if (method == "getRunningApplications") {
        return getRunningApplications();
    }
    if (method == "typeText") {
        const Value* text = argument(args, "text");
        if (!text || !text->isString()) {
            return invalidArguments("Text is required");
        }
        return typeText(text->asString());
    }
    if (method == "getChromeTabsInfo") {
        return getChromeTabsInfo();
    }
    if (method == "activateChromeTab") {
        const Value* tabIndex = argument(args, "tabIndex");
        if (!tabIndex || !tabIndex->isInt()) {
            return invalidArguments("Tab index is required");
        }
        return activateChromeTab(tabIndex->asInt());
    }
    if (method == "simulateKeystroke") {
        const Value* keys = argument(args, "keys");
        if (!keys || !keys->isStringList()) {
            return invalidArguments("Keys array is required");
        }
        if (keys->asList().size() > kMaxKeystrokeKeys) {
            return MethodResult::error("TOO_MANY_KEYS", "At most " +
                                                            std::to_string(kMaxKeystrokeKeys) +
                                                            " keys can be pressed in one call");
        }
        std::vector<std::string> modifiers;
        if (const Value* m = argument(args, "modifiers"); m && m->isStringList()) {
            // Each modifier is held down and let go around every key: as many as keys at most.
            if (m->asList().size() > kMaxKeystrokeKeys) {
                return MethodResult::error("TOO_MANY_KEYS",
                                           "At most " + std::to_string(kMaxKeystrokeKeys) +
                                               " modifiers can be held in one call");
            }
            modifiers = toStrings(m->asList());
        }
        return simulateKeystroke(toStrings(keys->asList()), modifiers);
    }
    if (method == "getPermissions") {
        // Optional; anything but true means no prompt.
        const Value* prompt = argument(args, "promptForAccessibility");
        return getPermissions(prompt && prompt->isBool() && prompt->asBool());
    }
    return MethodResult::notImplemented();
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
        return MethodResult::error("NO_ACTIVE_APP", "Could not get active application");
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
