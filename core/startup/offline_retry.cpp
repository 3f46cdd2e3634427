#include "core/startup/offline_retry.h"

#include <QTimer>
#include <algorithm>

#include "core/platform/system_events.h"

namespace deskhand {

OfflineRetry::OfflineRetry(Scheduler& scheduler, std::function<void()> attempt,
                           SystemEvents* events, QObject* parent)
    : QObject(parent), m_scheduler(scheduler), m_attempt(std::move(attempt)) {
    SystemEvents& source = events ? *events : SystemEvents::instance();
    m_events =
        source.events().subscribe([this](const SystemEvent& event) { onSystemEvent(event); });
}

OfflineRetry::~OfflineRetry() = default;

void OfflineRetry::start() {
    m_running = true;
    m_inAttempt = false;
    m_delay = kFirstDelay;
    schedule();
}

void OfflineRetry::stop() {
    m_running = false;
    m_inAttempt = false;
    m_timer.reset();
}

void OfflineRetry::attemptFailed() {
    if (!m_running)
        return;
    m_inAttempt = false;
    m_delay = std::min<std::chrono::milliseconds>(m_delay * 2, kLongestDelay);
    schedule();
}

void OfflineRetry::attemptNow() {
    if (!m_running || m_inAttempt)
        return;
    m_timer.reset();
    m_inAttempt = true;
    // From the event loop, so the caller's own step finishes first.
    QTimer::singleShot(0, this, [this] {
        if (m_running && m_inAttempt)
            m_attempt();
    });
}

void OfflineRetry::onSystemEvent(SystemEvent event) {
    // Both mean that what failed a moment ago may work now.
    switch (event) {
        case SystemEvent::NetworkReachable:
        case SystemEvent::Woke:
            attemptNow();
            break;
    }
}

void OfflineRetry::schedule() {
    // The timer dies with this object (ScopedTimer), so the callback never outlives it.
    m_timer = ScopedTimer(m_scheduler, m_scheduler.singleShot(m_delay, [this] { fire(); }));
}

void OfflineRetry::fire() {
    m_timer = ScopedTimer();
    if (!m_running || m_inAttempt)
        return;
    m_inAttempt = true;
    m_attempt();
}

}  // namespace deskhand
