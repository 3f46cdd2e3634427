#pragma once

#include <chrono>
#include <coroutine>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/activity_log.h"
#include "core/engine/host_bridge_client.h"
#include "core/engine/keypad_json.h"
#include "core/messenger/messenger_link.h"
#include "core/platform/broadcast.h"
#include "core/platform/lifetime.h"
#include "core/platform/observable.h"
#include "core/platform/scheduler.h"
#include "core/platform/task.h"
#include "messenger.pb.h"

namespace deskhand {

// Carries out the keypad's commands and keeps the keypad told of the frontmost application and,
// while Google Chrome is in front, of Chrome's tabs.
//
// Received messages arrive from the link's `messages`; each decodable command runs as its own
// task (commands are not serialised) and is answered through the link's `send`. While the link
// is up, a monitor sends an update whenever the frontmost application or, while Google Chrome is
// in front, Chrome's tabs change. Where the bridge tells of activations (a watch call answered
// at the next change), each change is looked at as it comes, and the monitor polls every 500 ms
// only while Chrome is in front (for its tabs) and otherwise every 5 s as a safety net; where it
// does not, the monitor polls every 500 ms.
//
// Create it with create(): letting go of the last handle create() gave disposes and destroys
// it. dispose() detaches it from the link and cuts its pauses short; whatever is still in
// flight afterwards ends without pressing another key or sending anything, and a task still
// waiting for the host bridge when the engine is destroyed ends at its next step without
// touching it (m_lifetime; docs/architecture.md, "Lifetimes of coroutines").
class FulfillmentEngine {
    struct Passkey {};

public:
    static constexpr const char* kLogSource = "FulfillmentEngine";
    static constexpr const char* kChromeBundleId = "com.google.Chrome";
    static constexpr std::chrono::milliseconds kMonitorPeriod{500};
    // The monitor's period while the bridge tells of activations and Chrome is not in front.
    static constexpr std::chrono::milliseconds kSafetyPeriod{5000};
    static constexpr std::chrono::milliseconds kKeypressPause{50};
    // The error reply to every command while the engine is paused.
    static constexpr const char* kPausedError = "Deskhand is paused";
    // The modifier words a keypress may name, in this order.
    static const std::vector<std::string>& validModifiers();

    // Subscribes to the link's messages and change announcements; the monitor stays off until
    // the first announcement made while the link is up. Timers use Scheduler::instance().
    // Releasing the returned handle (and its copies) runs dispose().
    static std::shared_ptr<FulfillmentEngine> create(MessengerLink& connection);
    FulfillmentEngine(Passkey, MessengerLink& connection);
    ~FulfillmentEngine();
    FulfillmentEngine(const FulfillmentEngine&) = delete;
    FulfillmentEngine& operator=(const FulfillmentEngine&) = delete;

    // Stops the monitor, ends the message subscription, removes the change listener and ends
    // the pauses of running key sequences (which then stop without pressing or replying).
    void dispose();
    bool isDisposed() const { return m_connection == nullptr; }

    // Paused, every command is answered with kPausedError and nothing is pressed, typed or
    // opened (a key sequence under way stops at its next combination), and the monitor stops.
    // Resuming restarts the monitor, which reports the frontmost application at once.
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }

    // The commands routed so far (the last ActivityLog::kCapacity of them).
    const ActivityLog& activity() const { return m_activity; }
    ActivityLog& activity() { return m_activity; }

    // Keypad protocol.
    void processClientMessage(const veltra::messenger::Message& message);
    Task<> handleCommand(Json command, veltra::messenger::Message message);
    // data: the reply's members after "success", in order (an object; moved into the reply).
    void sendSuccess(Json data, const veltra::messenger::Message& message);
    void sendError(const std::string& text, const veltra::messenger::Message& message);
    void engineLog(std::string text, int level = 0);

    // Monitor.
    void onConnectionChanged();
    void startMonitoring();
    void stopMonitoring();
    Task<> monitorTick();
    void sendActiveAppUpdate(const std::optional<std::string>& bundleId);
    void sendChromeTabsUpdate(const std::vector<TabMap>& tabs);
    bool isMonitoring() const { return static_cast<bool>(m_monitorTimer); }
    // The period of the monitor's timer (while it runs).
    Scheduler::Duration monitorPeriod() const { return m_monitorPeriod; }
    const std::optional<std::string>& lastActiveBundleId() const { return m_lastActiveBundleId; }
    const std::optional<std::vector<TabMap>>& lastChromeTabs() const { return m_lastChromeTabs; }

private:
    // `co_await pause(d)`: true after the delay, false at once when the engine is or gets
    // disposed meanwhile (dispose() resumes the waiting coroutine).
    struct PauseAwaiter {
        FulfillmentEngine* engine;
        Scheduler::Duration delay;
        std::coroutine_handle<> handle{};
        Scheduler::TimerId timer = 0;
        bool await_ready() const noexcept { return engine->isDisposed(); }
        void await_suspend(std::coroutine_handle<> h);
        bool await_resume() const noexcept { return !engine->isDisposed(); }
    };
    PauseAwaiter pause(Scheduler::Duration delay) { return PauseAwaiter{this, delay}; }

    bool linkIsConnected() const;
    // destination: the host name to address (a reply goes to the keypad that sent the
    // command); none for the link's current keypad.
    void sendPayload(const std::string& payload, std::optional<std::string> messageId,
                     std::optional<std::string> destination = std::nullopt);
    // The payload as the developer log shows it: a typed text is replaced by its length.
    static std::string loggedPayload(const std::string& payload,
                                     const std::optional<Json>& decoded);

    // Ends the activity entry of the command that message carried.
    void finishActivity(const veltra::messenger::Message& message, bool succeeded,
                        const std::string& error);

    // Query commands.
    Task<> handleGetRunningApps(veltra::messenger::Message message);
    Task<> handleGetChromeTabs(veltra::messenger::Message message);
    // Input and launch commands, each answering with exactly one reply.
    Task<> handleKeypress(std::string key, veltra::messenger::Message message);
    Task<> handleTypeText(std::string text, veltra::messenger::Message message);
    Task<> handleOpenLink(std::string url, veltra::messenger::Message message);
    Task<> handleOpen(std::string uri, veltra::messenger::Message message);
    Task<> handleActivateTab(std::string tabId, veltra::messenger::Message message);
    Task<> handleActivateApp(std::string appId, veltra::messenger::Message message);

    MessengerLink* m_connection;  // null once disposed
    HostBridgeClient m_bridge;
    Scheduler& m_scheduler;
    BroadcastSubscription m_messageSubscription;
    Observable::ListenerId m_changeListener = 0;

    // Pauses in progress, by timer (the awaiters live in their coroutines' frames).
    std::map<Scheduler::TimerId, PauseAwaiter*> m_pauses;

    // The monitor's periodic timer, at this period.
    void startMonitorTimer(Scheduler::Duration period);
    // The period for this frontmost application; a running timer is restarted when it changes.
    void adjustMonitorPeriod(const std::optional<std::string>& bundleId);
    // Looks at each change of the frontmost application the bridge tells of, until the monitor
    // stops (a new round starts with each start).
    Task<> watchActiveApplication(std::uint64_t round);
    // Forgets what was reported, so the next tick reports afresh.
    void forgetReported();

    ScopedTimer m_monitorTimer;
    Scheduler::Duration m_monitorPeriod = kMonitorPeriod;
    // Whether the bridge tells of activations: unknown until its first answer to a watch.
    std::optional<bool> m_bridgeTellsChanges;
    std::uint64_t m_watchRound = 0;
    // Whether anything was reported since the start (a first "nothing in front" is reported).
    bool m_activeReported = false;
    std::optional<std::string> m_lastActiveBundleId;
    std::optional<std::vector<TabMap>> m_lastChromeTabs;
    // The last failure of reading the frontmost application, logged once while it lasts.
    std::optional<std::string> m_lastMonitorError;
    Lifetime m_lifetime;

    bool m_paused = false;
    ActivityLog m_activity;
    // Activity entries of the commands not yet answered, by message identifier and payload.
    std::map<std::string, std::deque<std::uint64_t>> m_unanswered;
};

}  // namespace deskhand
