#include "core/startup/notifier.h"

namespace deskhand {

Notifier::Notifier(Scheduler& scheduler, Show show)
    : m_scheduler(scheduler), m_show(std::move(show)) {}

Notifier::~Notifier() = default;

void Notifier::setEnabled(bool enabled) {
    m_enabled = enabled;
    if (!enabled) {
        m_waiting.reset();
        m_timer.reset();
    }
}

void Notifier::notify(const QString& title, const QString& body) {
    if (!m_enabled)
        return;
    const std::int64_t now = m_scheduler.nowMs();
    if (!m_lastShownMs || now - *m_lastShownMs >= kGap.count()) {
        showNow({title, body});
        return;
    }
    m_waiting = Note{title, body};
    if (m_timer)
        return;
    const Scheduler::Duration rest(*m_lastShownMs + kGap.count() - now);
    // The timer is cancelled with this object (ScopedTimer).
    m_timer = ScopedTimer(m_scheduler, m_scheduler.singleShot(rest, [this] {
        m_timer.reset();  // fired: nothing to cancel, only forgotten
        if (m_waiting) {
            const Note note = std::move(*m_waiting);
            m_waiting.reset();
            showNow(note);
        }
    }));
}

void Notifier::showNow(const Note& note) {
    m_lastShownMs = m_scheduler.nowMs();
    if (m_show)
        m_show(note.title, note.body);
}

}  // namespace deskhand
