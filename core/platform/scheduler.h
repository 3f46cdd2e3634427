#pragma once

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace deskhand {

// Timers and the clock, behind one seam: the program uses QtScheduler, tests a ManualScheduler
// whose time they advance by hand. Every callback runs on the main event loop.
class Scheduler {
public:
    using TimerId = std::uint64_t;  // 0 is never a valid timer
    using Duration = std::chrono::milliseconds;

    virtual ~Scheduler() = default;

    // Runs fn once, after delay.
    virtual TimerId singleShot(Duration delay, std::function<void()> fn) = 0;
    // Runs fn every period; the first run is one period after the start.
    virtual TimerId periodic(Duration period, std::function<void()> fn) = 0;
    // Stops a timer; a timer that already fired (single-shot) or an unknown id is ignored.
    virtual void cancel(TimerId id) = 0;
    virtual bool isActive(TimerId id) const = 0;

    // Milliseconds since the Unix epoch, whole milliseconds.
    virtual std::int64_t nowMs() const = 0;

    // An awaitable pause: `co_await scheduler.pause(50ms);` resumes the coroutine on the main
    // loop after the delay.
    struct PauseAwaiter {
        Scheduler* scheduler;
        Duration delay;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) {
            scheduler->singleShot(delay, [h] { h.resume(); });
        }
        void await_resume() const noexcept {}
    };
    PauseAwaiter pause(Duration delay) { return PauseAwaiter{this, delay}; }

    // The scheduler of the running program (a QtScheduler unless replaced).
    static Scheduler& instance();
    // Replaces the program's scheduler (tests); nullptr restores the default.
    static void setInstance(Scheduler* scheduler);
};

// Cancels its timer when destroyed or replaced.
class ScopedTimer {
public:
    ScopedTimer() = default;
    ScopedTimer(Scheduler& s, Scheduler::TimerId id) : m_scheduler(&s), m_id(id) {}
    ScopedTimer(ScopedTimer&& o) noexcept : m_scheduler(o.m_scheduler), m_id(o.m_id) { o.m_id = 0; }
    ScopedTimer& operator=(ScopedTimer&& o) noexcept {
        if (this != &o) {
            reset();
            m_scheduler = o.m_scheduler;
            m_id = o.m_id;
            o.m_id = 0;
        }
        return *this;
    }
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;
    ~ScopedTimer() { reset(); }

    void reset() {
        if (m_scheduler && m_id)
            m_scheduler->cancel(m_id);
        m_id = 0;
    }
    explicit operator bool() const { return m_id != 0; }
    Scheduler::TimerId id() const { return m_id; }

private:
    Scheduler* m_scheduler = nullptr;
    Scheduler::TimerId m_id = 0;
};

// The real scheduler: QTimer on the main event loop and the system clock.
class QtScheduler final : public Scheduler {
public:
    QtScheduler();
    ~QtScheduler() override;
    TimerId singleShot(Duration delay, std::function<void()> fn) override;
    TimerId periodic(Duration period, std::function<void()> fn) override;
    void cancel(TimerId id) override;
    bool isActive(TimerId id) const override;
    std::int64_t nowMs() const override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    TimerId start(Duration interval, bool repeat, std::function<void()> fn);
};

// A scheduler for tests: nothing fires until the test advances the clock. Timers fire in order
// of their due time (ties in order of creation); callbacks may start and cancel timers.
class ManualScheduler final : public Scheduler {
public:
    explicit ManualScheduler(std::int64_t startMs = 1'700'000'000'000);

    TimerId singleShot(Duration delay, std::function<void()> fn) override;
    TimerId periodic(Duration period, std::function<void()> fn) override;
    void cancel(TimerId id) override;
    bool isActive(TimerId id) const override;
    std::int64_t nowMs() const override { return m_now; }

    // Moves time forward by delta, firing every timer that falls due on the way, each at its
    // own due time. Returns how many callbacks ran.
    int advance(Duration delta);
    // Fires the earliest pending timer (moving time to it). False when none is pending.
    bool runNext();
    // Sets the clock without firing anything (only forward).
    void setNowMs(std::int64_t ms);

    std::size_t pendingCount() const { return m_timers.size(); }
    // The delays (from now) of the pending timers, soonest first.
    std::vector<Duration> pendingDelays() const;

private:
    struct Entry {
        std::int64_t due;
        std::int64_t period;  // 0 for a single shot
        std::uint64_t order;
        std::function<void()> fn;
    };
    TimerId add(Duration delay, std::int64_t period, std::function<void()> fn);

    std::int64_t m_now;
    std::uint64_t m_next = 1;
    std::uint64_t m_order = 0;
    std::map<TimerId, Entry> m_timers;
};

}  // namespace deskhand
