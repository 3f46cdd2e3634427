#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <chrono>
#include <functional>

#include "core/platform/task.h"

namespace deskhand::testing {

// Runs the event loop until pred holds. The limit only keeps a broken test from hanging; it
// asserts nothing about speed. Returns whether pred came true.
inline bool waitUntil(const std::function<bool()>& pred,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    QDeadlineTimer deadline(limit);
    while (!pred()) {
        if (deadline.hasExpired()) {
            return pred();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Delivers everything already queued on the event loop (queued replies, broadcast events),
// without waiting for anything new.
inline void drainEvents(int rounds = 5) {
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Runs a task to its end on a nested event loop and returns its value (tests only).
template <class T>
T runTask(Task<T>&& task) {
    return QCoro::waitFor(std::move(task));
}
inline void runTask(Task<>&& task) {
    QCoro::waitFor(std::move(task));
}

}  // namespace deskhand::testing
