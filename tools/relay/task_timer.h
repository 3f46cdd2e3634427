#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace deskhand::relay {

// One thread that runs tasks after a delay (delayed replies of fault injection). drain() runs
// every pending task at once and every later one immediately, so that a server can shut down
// without waiting out the delays.
class TaskTimer {
public:
    TaskTimer();
    ~TaskTimer();
    TaskTimer(const TaskTimer&) = delete;
    TaskTimer& operator=(const TaskTimer&) = delete;

    void schedule(std::chrono::milliseconds delay, std::function<void()> task);
    void drain();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> m_tasks;
    bool m_draining = false;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace deskhand::relay
