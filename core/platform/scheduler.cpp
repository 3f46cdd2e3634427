#include "core/platform/scheduler.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <limits>

namespace deskhand {

namespace {
Scheduler* g_override = nullptr;
}

Scheduler& Scheduler::instance() {
    if (g_override) {
        return *g_override;
    }
    static QtScheduler* real = new QtScheduler();  // lives until the process exits
    return *real;
}

void Scheduler::setInstance(Scheduler* scheduler) {
    g_override = scheduler;
}

// ---------------------------------------------------------------------------------------------

struct QtScheduler::Impl {
    QObject context;
    TimerId next = 1;
    std::map<TimerId, QTimer*> timers;  // owned by context
};

QtScheduler::QtScheduler() : d(std::make_unique<Impl>()) {}
QtScheduler::~QtScheduler() = default;

Scheduler::TimerId QtScheduler::start(Duration interval, bool repeat, std::function<void()> fn) {
    const TimerId id = d->next++;
    auto* timer = new QTimer(&d->context);
    timer->setSingleShot(!repeat);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(interval);
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, repeat, fn = std::move(fn)] {
        if (!repeat) {
            // Forget the timer before running fn, so fn may start new timers freely.
            auto it = d->timers.find(id);
            if (it != d->timers.end()) {
                it->second->deleteLater();
                d->timers.erase(it);
            }
        }
        fn();
    });
    d->timers.emplace(id, timer);
    timer->start();
    return id;
}

Scheduler::TimerId QtScheduler::singleShot(Duration delay, std::function<void()> fn) {
    return start(delay, false, std::move(fn));
}

Scheduler::TimerId QtScheduler::periodic(Duration period, std::function<void()> fn) {
    return start(period, true, std::move(fn));
}

void QtScheduler::cancel(TimerId id) {
    auto it = d->timers.find(id);
    if (it == d->timers.end()) {
        return;
    }
    it->second->stop();
    it->second->deleteLater();
    d->timers.erase(it);
}

bool QtScheduler::isActive(TimerId id) const {
    return d->timers.count(id) != 0;
}

std::int64_t QtScheduler::nowMs() const {
    return QDateTime::currentMSecsSinceEpoch();
}

// ---------------------------------------------------------------------------------------------

ManualScheduler::ManualScheduler(std::int64_t startMs) : m_now(startMs) {}

Scheduler::TimerId ManualScheduler::add(Duration delay, std::int64_t period,
                                        std::function<void()> fn) {
    const TimerId id = m_next++;
    m_timers.emplace(id, Entry{m_now + std::max<std::int64_t>(0, delay.count()), period, m_order++,
                               std::move(fn)});
    return id;
}

Scheduler::TimerId ManualScheduler::singleShot(Duration delay, std::function<void()> fn) {
    return add(delay, 0, std::move(fn));
}

Scheduler::TimerId ManualScheduler::periodic(Duration period, std::function<void()> fn) {
    return add(period, std::max<std::int64_t>(1, period.count()), std::move(fn));
}

void ManualScheduler::cancel(TimerId id) {
    m_timers.erase(id);
}

bool ManualScheduler::isActive(TimerId id) const {
    return m_timers.count(id) != 0;
}

bool ManualScheduler::runNext() {
    if (m_timers.empty()) {
        return false;
    }
    auto best = m_timers.begin();
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        if (it->second.due < best->second.due ||
            (it->second.due == best->second.due && it->second.order < best->second.order)) {
            best = it;
        }
    }
    m_now = std::max(m_now, best->second.due);
    std::function<void()> fn;
    if (best->second.period > 0) {
        best->second.due += best->second.period;
        best->second.order = m_order++;
        fn = best->second.fn;  // copy: fn may cancel its own timer
    } else {
        fn = std::move(best->second.fn);
        m_timers.erase(best);
    }
    fn();
    return true;
}

int ManualScheduler::advance(Duration delta) {
    const std::int64_t target = m_now + delta.count();
    int ran = 0;
    for (;;) {
        std::int64_t soonest = std::numeric_limits<std::int64_t>::max();
        for (const auto& [id, e] : m_timers) {
            soonest = std::min(soonest, e.due);
        }
        if (m_timers.empty() || soonest > target) {
            break;
        }
        runNext();
        ++ran;
    }
    m_now = target;
    return ran;
}

void ManualScheduler::setNowMs(std::int64_t ms) {
    m_now = std::max(m_now, ms);
}

std::vector<Scheduler::Duration> ManualScheduler::pendingDelays() const {
    std::vector<Duration> out;
    for (const auto& [id, e] : m_timers) {
        out.emplace_back(e.due - m_now);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace deskhand
