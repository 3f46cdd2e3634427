#pragma once

#include <QObject>
#include <chrono>
#include <functional>

#include "core/platform/broadcast.h"
#include "core/platform/scheduler.h"

namespace deskhand {

class SystemEvents;
enum class SystemEvent;

// When to try again while a kept session cannot reach the Relay service: 2 s after going
// offline, then after each failed attempt twice the previous delay, at most 60 s; at once when
// the system reports the network reachable again or a wake from sleep (SystemEvents:
// QNetworkInformation where a backend loads, logind or the workspace for wakes). The attempt
// itself is the owner's: it calls attemptFailed() when one ended still offline.
class OfflineRetry : public QObject {
public:
    static constexpr std::chrono::seconds kFirstDelay{2};
    static constexpr std::chrono::seconds kLongestDelay{60};

    // attempt runs on the main loop, never from inside one of this object's calls. events:
    // the program's SystemEvents when null.
    OfflineRetry(Scheduler& scheduler, std::function<void()> attempt,
                 SystemEvents* events = nullptr, QObject* parent = nullptr);
    ~OfflineRetry() override;

    // Starts waiting for the first attempt (2 s).
    void start();
    // Stops every timer; nothing is attempted until start() again.
    void stop();
    bool isRunning() const { return m_running; }
    // The attempt that just ended was still offline: wait the next, doubled, delay.
    void attemptFailed();
    // The network came back (or the user asked): attempt at once.
    void attemptNow();

    // The delay before the next attempt (while running).
    std::chrono::milliseconds nextDelay() const { return m_delay; }

private:
    void schedule();
    void fire();
    void onSystemEvent(SystemEvent event);

    Scheduler& m_scheduler;
    std::function<void()> m_attempt;
    ScopedTimer m_timer;
    std::chrono::milliseconds m_delay{kFirstDelay};
    bool m_running = false;
    bool m_inAttempt = false;
    BroadcastSubscription m_events;  // dies with this object
};

}  // namespace deskhand
