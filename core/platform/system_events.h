#pragma once

#include <QNetworkInformation>
#include <memory>

#include "core/platform/broadcast.h"

namespace deskhand {

class SleepSource;

// What the system reports that may have left long-lived connections dead without a word.
enum class SystemEvent {
    NetworkReachable,  // the network is reachable again, or the active network changed
    Woke,              // the computer woke from sleep
};

// Plain words for an event, for log lines: "the network is reachable again".
const char* describeSystemEvent(SystemEvent event);

// Turns the reachability reports of QNetworkInformation into "reachable again" moments: true
// when the network becomes reachable after it was not. The first report only sets the start.
class ReachabilityWatch {
public:
    using Reachability = QNetworkInformation::Reachability;
    bool update(Reachability reachability);

private:
    bool m_known = false;
    Reachability m_last = Reachability::Unknown;
};

// The seam through which system events reach the program. Sources (QNetworkInformation for
// reachability, logind's PrepareForSleep on Linux, the workspace's did-wake notification on
// macOS) publish here; tests publish by hand. Delivery is asynchronous, on the main loop.
class SystemEvents {
public:
    SystemEvents();
    ~SystemEvents();
    SystemEvents(const SystemEvents&) = delete;
    SystemEvents& operator=(const SystemEvents&) = delete;

    Broadcast<SystemEvent>& events() { return m_events; }
    void publish(SystemEvent event) { m_events.publish(event); }

    // Attaches this system's sources (once; later calls do nothing). Needs the Qt application
    // object; without one it does nothing and may be called again later.
    void startSystemSources();
    bool sourcesStarted() const { return m_started; }

    // The program's instance, created on first use on the main thread, with the system's
    // sources attached as soon as the Qt application exists. Lives until the process exits.
    static SystemEvents& instance();

private:
    Broadcast<SystemEvent> m_events;
    QObject m_context;  // network reports are connected through it
    ReachabilityWatch m_reachability;
    std::unique_ptr<SleepSource> m_sleep;
    bool m_started = false;
};

}  // namespace deskhand
