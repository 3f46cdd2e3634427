#include "core/engine/fulfillment_engine.h"

#include <string_view>

#include "core/platform/logs.h"
#include "toolkit/host_channel.h"

namespace deskhand {

using veltra::messenger::Message;

namespace {

constexpr const char* kPlainSuccessReply = R"({"success":true})";

std::string orNull(const std::optional<std::string>& text) {
    return text ? *text : std::string("null");
}

// Where a reply goes: the keypad that sent the command, when the message names it.
std::optional<std::string> replyDestination(const Message& message) {
    if (message.from_hostname().empty()) {
        return std::nullopt;
    }
    return message.from_hostname();
}

// The key under which a command waits for its reply: two commands with the same key are the
// same command, so which of them an outcome goes to does not matter.
std::string activityKey(const Message& message) {
    return message.message_id() + '\n' + message.payload();
}

// Whether a payload that could not be decoded was meant as an object (a command).
bool looksLikeObject(std::string_view payload) {
    const auto first = payload.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && payload[first] == '{';
}

}  // namespace

const std::vector<std::string>& FulfillmentEngine::validModifiers() {
    static const std::vector<std::string> words{"cmd", "ctrl", "alt", "shift", "option"};
    return words;
}

std::shared_ptr<FulfillmentEngine> FulfillmentEngine::create(MessengerLink& connection) {
    // When the owner lets go, the destructor disposes the engine, so nothing it still has in
    // flight reaches the link (which the owner may destroy next); tasks still waiting for the
    // host bridge end at their next step without touching it (m_lifetime).
    return std::make_shared<FulfillmentEngine>(Passkey{}, connection);
}

FulfillmentEngine::FulfillmentEngine(Passkey, MessengerLink& connection)
    : m_connection(&connection), m_scheduler(Scheduler::instance()) {
    // Both callbacks are cut off in dispose(), so they never outlive the engine.
    m_messageSubscription = connection.messages().subscribe([this](const Message& message) {
        try {
            processClientMessage(message);
        } catch (const std::exception& e) {
            engineLog(std::string("Error in FulfillmentEngine message stream: ") + e.what(),
                      devlog::kError);
        }
    });
    m_changeListener = connection.addListener([this] { onConnectionChanged(); });
}

FulfillmentEngine::~FulfillmentEngine() {
    dispose();
}

void FulfillmentEngine::dispose() {
    if (!m_connection) {
        return;
    }
    stopMonitoring();
    // Texts not typed yet (perhaps passwords) must not reach the front application once the
    // signed-in period is over.
    m_bridge.cancelTyping();
    m_messageSubscription.cancel();
    m_connection->removeListener(m_changeListener);
    m_changeListener = 0;
    m_connection = nullptr;
    // Each sequence waiting in a pause resumes now, sees the engine disposed and stops.
    const std::map<Scheduler::TimerId, PauseAwaiter*> pauses = std::move(m_pauses);
    m_pauses.clear();
    for (const auto& [timer, awaiter] : pauses) {
        m_scheduler.cancel(timer);
    }
    for (const auto& [timer, awaiter] : pauses) {
        awaiter->handle.resume();
    }
}

void FulfillmentEngine::PauseAwaiter::await_suspend(std::coroutine_handle<> h) {
    handle = h;
    FulfillmentEngine* owner = engine;
    // The awaiter lives in the suspended coroutine's frame until it resumes, and the timer
    // either fires (the coroutine holds the engine alive meanwhile) or is cancelled by
    // dispose(), which resumes the coroutine itself.
    timer = owner->m_scheduler.singleShot(delay, [owner, awaiter = this] {
        owner->m_pauses.erase(awaiter->timer);
        awaiter->handle.resume();
    });
    owner->m_pauses.emplace(timer, this);
}

void FulfillmentEngine::engineLog(std::string text, int level) {
    devlog::write(std::move(text), kLogSource, level);
}

bool FulfillmentEngine::linkIsConnected() const {
    return m_connection && m_connection->isConnected();
}

void FulfillmentEngine::sendPayload(const std::string& payload,
                                    std::optional<std::string> messageId,
                                    std::optional<std::string> destination) {
    if (m_connection) {
        m_connection->send(payload, std::move(messageId), std::move(destination));
    }
}

std::string FulfillmentEngine::loggedPayload(const std::string& payload,
                                             const std::optional<Json>& decoded) {
    if (!decoded || !decoded->is_object()) {
        return payload;
    }
    const auto type = decoded->find("type");
    if (type == decoded->end()) {
        return payload;
    }
    // A link's query may carry a token: the link is shown without it.
    const char* linkMember = *type == "open_link" ? "url" : *type == "open" ? "uri" : nullptr;
    if (linkMember) {
        const auto link = decoded->find(linkMember);
        if (link == decoded->end() || !link->is_string() ||
            redactedLink(link->get_ref<const std::string&>()) == *link) {
            return payload;
        }
        Json shown = *decoded;
        shown[linkMember] = redactedLink(link->get_ref<const std::string&>());
        return encodeKeypadJson(shown);
    }
    const auto text = decoded->find("text");
    if (*type != "type_text" || text == decoded->end() || !text->is_string()) {
        return payload;
    }
    Json shown = *decoded;
    shown["text"] = "(" + lengthText(text->get_ref<const std::string&>()) + ")";
    return encodeKeypadJson(shown);
}

void FulfillmentEngine::setPaused(bool paused) {
    if (paused == m_paused || isDisposed()) {
        m_paused = paused;
        return;
    }
    m_paused = paused;
    engineLog(paused ? "Keypad commands paused" : "Keypad commands resumed");
    if (paused) {
        stopMonitoring();
        return;
    }
    startMonitoring();
    if (isMonitoring()) {
        // The keypad learns the frontmost application now, not a period later.
        [[maybe_unused]] Task<> tick = monitorTick();
    }
}

void FulfillmentEngine::finishActivity(const Message& message, bool succeeded,
                                       const std::string& error) {
    const auto it = m_unanswered.find(activityKey(message));
    if (it == m_unanswered.end()) {
        return;
    }
    const std::uint64_t id = it->second.front();
    it->second.pop_front();
    if (it->second.empty()) {
        m_unanswered.erase(it);
    }
    m_activity.finish(id, succeeded, error);
}

// ---------------------------------------------------------------------------------------------
// Keypad protocol

void FulfillmentEngine::processClientMessage(const Message& message) {
    try {
        const std::string& payload = message.payload();
        std::string whyNot;
        std::optional<Json> decoded =
            payload.empty() ? std::nullopt : decodeKeypadJson(payload, &whyNot);
        // A typed text (a password, say) never reaches the log, not even in a payload that
        // cannot be decoded: that one is shown by its size and the decoder's reason.
        const std::string shown =
            decoded || payload.empty()
                ? loggedPayload(payload, decoded)
                : "(" + std::to_string(payload.size()) + " bytes, not decodable: " + whyNot + ")";
        engineLog("Processing client message: " + shown);
        if (payload.empty()) {
            engineLog("Received empty message payload, ignoring");
            return;
        }
        if (!decoded && looksLikeObject(payload)) {
            // Too large or too deeply built to be taken in; its sender still gets an answer.
            if (const auto limit = keypadJsonLimitPassed(payload)) {
                engineLog("Error processing client message: " + *limit, devlog::kError);
                sendError("Error processing command: " + *limit, message);
                return;
            }
        }
        const Json* type = nullptr;
        if (decoded && decoded->is_object()) {
            const auto it = decoded->find("type");
            type = it == decoded->end() ? nullptr : &*it;
        }
        if (!decoded || !decoded->is_object() || (type && !type->is_null() && !type->is_string())) {
            engineLog("Received plain text message: " + shown);
            return;
        }
        if (!type || type->is_null()) {
            engineLog("Received JSON without type field: " + payload);
            return;
        }
        engineLog("Processing structured command: " + type->get_ref<const std::string&>());
        m_unanswered[activityKey(message)].push_back(
            m_activity.begin(m_scheduler.nowMs(), *decoded));
        // Not awaited: each command runs as its own task and answers by itself.
        [[maybe_unused]] Task<> running = handleCommand(std::move(*decoded), message);
    } catch (const std::exception& e) {
        engineLog(std::string("Error processing client message: ") + e.what(), devlog::kError);
    }
}

Task<> FulfillmentEngine::handleCommand(Json command, Message message) {
    const auto alive = m_lifetime.watch();

    using WithParameter = Task<> (FulfillmentEngine::*)(std::string, Message);
    using WithoutParameter = Task<> (FulfillmentEngine::*)(Message);
    struct Entry {
        std::string_view type;
        const char* parameter;  // null for a query without one
        WithParameter withParameter;
        WithoutParameter withoutParameter;
    };
    static const Entry table[] = {
        {"get_running_apps", nullptr, nullptr, &FulfillmentEngine::handleGetRunningApps},
        {"get_chrome_tabs", nullptr, nullptr, &FulfillmentEngine::handleGetChromeTabs},
        {"activate_app", "appId", &FulfillmentEngine::handleActivateApp, nullptr},
        {"activate_tab", "tabId", &FulfillmentEngine::handleActivateTab, nullptr},
        {"open", "uri", &FulfillmentEngine::handleOpen, nullptr},
        {"open_link", "url", &FulfillmentEngine::handleOpenLink, nullptr},
        {"type_text", "text", &FulfillmentEngine::handleTypeText, nullptr},
        {"keypress", "key", &FulfillmentEngine::handleKeypress, nullptr},
    };

    std::string type;
    if (const auto it = command.find("type"); it != command.end()) {
        type = it->is_string() ? it->get<std::string>() : encodeKeypadJson(*it);
    }
    if (m_paused) {
        engineLog("Refused " + type + " while paused");
        sendError(kPausedError, message);
        co_return;
    }
    try {
        for (const Entry& entry : table) {
            if (type != entry.type) {
                continue;
            }
            if (!entry.parameter) {
                co_await (this->*entry.withoutParameter)(std::move(message));
                co_return;
            }
            const auto it = command.find(entry.parameter);
            if (it == command.end() || it->is_null()) {
                sendError(std::string("Missing ") + entry.parameter + " parameter", message);
                co_return;
            }
            if (!it->is_string()) {
                throw std::invalid_argument(std::string("Invalid ") + entry.parameter +
                                            " parameter: expected a string, got " +
                                            it->type_name());
            }
            std::string parameter = it->get<std::string>();
            co_await (this->*entry.withParameter)(std::move(parameter), std::move(message));
            co_return;
        }
        engineLog("Unknown command type: " + type);
        sendError("Unknown command type: " + type, message);
    } catch (const std::exception& e) {
        if (alive.expired()) {
            co_return;
        }
        engineLog("Error handling command " + type + ": " + e.what(), devlog::kError);
        sendError(std::string("Error processing command: ") + e.what(), message);
    }
}

void FulfillmentEngine::sendSuccess(Json data, const Message& message) {
    // The reply first; then the record of recent activity, whose listeners may draw.
    if (!data.is_object() || data.empty()) {
        // Most commands answer with the plain reply; its text never changes.
        sendPayload(kPlainSuccessReply, message.message_id(), replyDestination(message));
    } else {
        Json reply = Json::object();
        reply["success"] = true;
        for (auto& [key, value] : data.get_ref<Json::object_t&>()) {
            reply[key] = std::move(value);
        }
        sendPayload(encodeKeypadJson(reply), message.message_id(), replyDestination(message));
    }
    finishActivity(message, true, {});
}

void FulfillmentEngine::sendError(const std::string& text, const Message& message) {
    // The object {"success":false,"error":text}, written without building it first.
    std::string payload = R"({"success":false,"error":)";
    appendKeypadJsonString(payload, text);
    payload += '}';
    sendPayload(payload, message.message_id(), replyDestination(message));
    finishActivity(message, false, text);
}

Task<> FulfillmentEngine::handleGetRunningApps(Message message) {
    const auto alive = m_lifetime.watch();
    try {
        const std::vector<ApplicationMap> running = co_await m_bridge.getRunningApplications();
        if (alive.expired()) {
            co_return;
        }
        const std::optional<ApplicationMap> frontmost = co_await m_bridge.getActiveApplication();
        if (alive.expired()) {
            co_return;
        }
        Json apps = Json::array();
        for (const auto& app : running) {
            apps.push_back(appRecord(app, frontmost));
        }
        Json data = Json::object();
        data["apps"] = std::move(apps);
        sendSuccess(std::move(data), message);
    } catch (const std::exception& e) {
        if (alive.expired()) {
            co_return;
        }
        engineLog(std::string("Error getting running apps: ") + e.what(), devlog::kError);
        sendError(std::string("Failed to get running apps: ") + e.what(), message);
    }
}

Task<> FulfillmentEngine::handleGetChromeTabs(Message message) {
    const auto alive = m_lifetime.watch();
    try {
        const std::vector<TabMap> tabs = co_await m_bridge.getChromeTabsInfo();
        if (alive.expired()) {
            co_return;
        }
        Json records = Json::array();
        for (const auto& tab : tabs) {
            records.push_back(tabRecord(tab));
        }
        Json data = Json::object();
        data["tabs"] = std::move(records);
        sendSuccess(std::move(data), message);
    } catch (const std::exception& e) {
        if (alive.expired()) {
            co_return;
        }
        engineLog(std::string("Error getting Chrome tabs: ") + e.what(), devlog::kError);
        sendError(std::string("Failed to get Chrome tabs: ") + e.what(), message);
    }
}

// ---------------------------------------------------------------------------------------------
// Monitor

void FulfillmentEngine::onConnectionChanged() {
    if (!linkIsConnected()) {
        engineLog("Messenger disconnected, stopping app monitoring");
        stopMonitoring();
    } else {
        engineLog("Messenger connected, starting app monitoring");
        startMonitoring();
    }
}

void FulfillmentEngine::startMonitoring() {
    if (!linkIsConnected() || m_paused) {
        return;
    }
    if (m_monitorTimer) {
        // Already running: the timer keeps its rhythm, so announcements that come faster than
        // the period cannot hold off every tick. The next tick reports afresh (to a keypad
        // that has just come, for instance); where the bridge tells of changes, that tick is
        // now, since the next one may be seconds away.
        forgetReported();
        if (m_bridgeTellsChanges == true) {
            [[maybe_unused]] Task<> tick = monitorTick();
        }
        return;
    }
    stopMonitoring();
    engineLog("Starting app monitoring");
    startMonitorTimer(kMonitorPeriod);
    if (m_bridgeTellsChanges != false) {
        [[maybe_unused]] Task<> watching = watchActiveApplication(m_watchRound);
    }
}

void FulfillmentEngine::stopMonitoring() {
    m_monitorTimer.reset();
    ++m_watchRound;  // the watch of this round ends at its next answer
    forgetReported();
    m_lastMonitorError.reset();
    engineLog("Stopped app monitoring");
}

void FulfillmentEngine::forgetReported() {
    m_activeReported = false;
    m_lastActiveBundleId.reset();
    m_lastChromeTabs.reset();
}

void FulfillmentEngine::startMonitorTimer(Scheduler::Duration period) {
    m_monitorPeriod = period;
    // The timer is cancelled in stopMonitoring(), which dispose() and the destructor run.
    m_monitorTimer = ScopedTimer(m_scheduler, m_scheduler.periodic(period, [this] {
        [[maybe_unused]] Task<> tick = monitorTick();
    }));
}

void FulfillmentEngine::adjustMonitorPeriod(const std::optional<std::string>& bundleId) {
    const Scheduler::Duration period = bundleId == kChromeBundleId || m_bridgeTellsChanges != true
                                           ? kMonitorPeriod
                                           : kSafetyPeriod;
    if (m_monitorTimer && period != m_monitorPeriod) {
        startMonitorTimer(period);
    }
}

Task<> FulfillmentEngine::watchActiveApplication(std::uint64_t round) {
    const auto alive = m_lifetime.watch();
    const HostBridgeClient bridge;
    std::optional<std::int64_t> since;
    for (;;) {
        std::int64_t serial = 0;
        bool told = true;
        try {
            serial = co_await bridge.watchActiveApplication(since);
        } catch (const std::exception&) {
            // Not told of changes here (or no more): the monitor polls at its full rate.
            told = false;
        }
        if (alive.expired() || isDisposed() || m_watchRound != round) {
            co_return;
        }
        m_bridgeTellsChanges = told;
        if (!told) {
            adjustMonitorPeriod(std::nullopt);
            co_return;
        }
        // The first answer comes at once: the start's report need not wait for a tick.
        [[maybe_unused]] Task<> tick = monitorTick();
        since = serial;
    }
}

Task<> FulfillmentEngine::monitorTick() {
    const auto alive = m_lifetime.watch();
    std::optional<std::string> bundleId;
    try {
        std::optional<ApplicationMap> frontmost;
        try {
            frontmost = co_await m_bridge.getActiveApplication();
        } catch (const HostBridgeError& e) {
            // Nothing in front is a state like any other, reported as such.
            if (alive.expired() || e.code() != hostchannel::code::kNoActiveApp) {
                throw;
            }
        }
        if (alive.expired()) {
            co_return;
        }
        if (frontmost) {
            bundleId = frontmost->value("bundleId");
        }
        m_lastMonitorError.reset();
        if (!m_activeReported || bundleId != m_lastActiveBundleId) {
            engineLog("Active app changed from " + orNull(m_lastActiveBundleId) + " to " +
                      orNull(bundleId));
            m_activeReported = true;
            m_lastActiveBundleId = bundleId;
            sendActiveAppUpdate(bundleId);
        }
    } catch (const std::exception& e) {
        if (alive.expired()) {
            co_return;
        }
        // Logged when it starts (or turns into another failure), not on every tick.
        std::string text = std::string("Error monitoring active app: ") + e.what();
        if (text != m_lastMonitorError) {
            engineLog(text, devlog::kError);
            m_lastMonitorError = std::move(text);
        }
        co_return;
    }
    adjustMonitorPeriod(bundleId);
    if (bundleId != kChromeBundleId) {
        co_return;
    }
    try {
        std::vector<TabMap> tabs = co_await m_bridge.getChromeTabsInfo();
        if (alive.expired()) {
            co_return;
        }
        if (!m_lastChromeTabs || !sameTabs(tabs, *m_lastChromeTabs)) {
            engineLog("Chrome tabs changed");
            m_lastChromeTabs = tabs;
            sendChromeTabsUpdate(tabs);
        }
    } catch (const std::exception& e) {
        if (alive.expired()) {
            co_return;
        }
        engineLog(std::string("Error monitoring Chrome tabs: ") + e.what(), devlog::kError);
    }
}

void FulfillmentEngine::sendActiveAppUpdate(const std::optional<std::string>& bundleId) {
    if (!linkIsConnected() || m_paused) {
        return;
    }
    try {
        Json update = Json::object();
        update["type"] = "active_app_changed";
        update["bundleId"] = bundleId ? Json(*bundleId) : Json(nullptr);
        const std::string payload = encodeKeypadJson(update);
        engineLog("Sending active app update: " + orNull(bundleId));
        sendPayload(payload, std::nullopt);
    } catch (const std::exception& e) {
        engineLog(std::string("Error sending active app update: ") + e.what(), devlog::kError);
    }
}

void FulfillmentEngine::sendChromeTabsUpdate(const std::vector<TabMap>& tabs) {
    if (!linkIsConnected() || m_paused) {
        return;
    }
    try {
        Json records = Json::array();
        for (const auto& tab : tabs) {
            records.push_back(tabRecord(tab));
        }
        Json update = Json::object();
        update["type"] = "chrome_tabs_changed";
        update["tabs"] = std::move(records);
        const std::string payload = encodeKeypadJson(update);
        engineLog("Sending Chrome tabs update with " + std::to_string(tabs.size()) + " tabs");
        sendPayload(payload, std::nullopt);
    } catch (const std::exception& e) {
        engineLog(std::string("Error sending Chrome tabs update: ") + e.what(), devlog::kError);
    }
}

}  // namespace deskhand
