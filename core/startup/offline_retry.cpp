#include "core/startup/offline_retry.h"

#include <QNetworkInformation>
#include <QTimer>
#include <algorithm>

namespace deskhand {

OfflineRetry::OfflineRetry(Scheduler& scheduler, std::function<void()> attempt, QObject* parent)
    : QObject(parent), m_scheduler(scheduler), m_attempt(std::move(attempt)) {
    // The backend is process-wide; loading it again is harmless. Where none exists (a server
    // without NetworkManager), only the timer brings the next attempt.
    if (QNetworkInformation::instance() || QNetworkInformation::loadDefaultBackend()) {
        if (auto* info = QNetworkInformation::instance();
            info && info->supports(QNetworkInformation::Feature::Reachability)) {
            m_watching = true;
            connect(info, &QNetworkInformation::reachabilityChanged, this,
                    [this](QNetworkInformation::Reachability reachability) {
                        onReachabilityChanged(reachability ==
                                              QNetworkInformation::Reachability::Online);
                    });
        }
    }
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

void OfflineRetry::onReachabilityChanged(bool online) {
    if (online)
        attemptNow();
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
