#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "core/platform/scheduler.h"

namespace deskhand {

// Desktop notifications with a floor between two: at most one every kGap. One that comes
// sooner waits for the end of the gap; a newer one replaces it (the latest news wins).
class Notifier {
public:
    static constexpr Scheduler::Duration kGap{5000};
    using Show = std::function<void(const QString& title, const QString& body)>;

    Notifier(Scheduler& scheduler, Show show);
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Off: nothing is shown, and what waits is dropped.
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }

    void notify(const QString& title, const QString& body);

private:
    struct Note {
        QString title, body;
    };
    void showNow(const Note& note);

    Scheduler& m_scheduler;
    Show m_show;
    bool m_enabled = true;
    std::optional<std::int64_t> m_lastShownMs;
    std::optional<Note> m_waiting;
    ScopedTimer m_timer;
};

}  // namespace deskhand
