/*
 * Runs scheduled tasks one after another on a single thread, ordered by due time in a multimap.
 * Draining makes the thread ignore due times, and stopping lets it exit once no task is left.
 */
#include "tools/relay/task_timer.h"

namespace deskhand::relay {

TaskTimer::TaskTimer() : m_thread([this] { run(); }) {}

TaskTimer::~TaskTimer() {
    {
        std::lock_guard lock(m_mutex);
        // Set together with m_stopping so that remaining tasks run at once instead of delaying
        // join().
        m_draining = true;
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void TaskTimer::schedule(std::chrono::milliseconds delay, std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        // The earliest possible time sorts these before delayed tasks; equal keys keep their
        // scheduling order.
        const auto when = m_draining ? std::chrono::steady_clock::time_point::min()
                                     : std::chrono::steady_clock::now() + delay;
        m_tasks.emplace(when, std::move(task));
    }
    m_wake.notify_all();
}

void TaskTimer::drain() {
    {
        std::lock_guard lock(m_mutex);
        m_draining = true;
    }
    m_wake.notify_all();
}

void TaskTimer::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_tasks.empty()) {
            if (m_stopping) {
                return;
            }
            m_wake.wait(lock);
            continue;
        }
        const auto first = m_tasks.begin();
        if (!m_draining && first->first > std::chrono::steady_clock::now()) {
            m_wake.wait_until(lock, first->first);
            continue;
        }
        // Taken out before unlocking, so the task itself may call schedule().
        auto task = std::move(first->second);
        m_tasks.erase(first);
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace deskhand::relay
