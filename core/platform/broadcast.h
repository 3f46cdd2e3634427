#pragma once

#include <QMetaObject>
#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace deskhand {

class BroadcastSubscription;

namespace detail {
// The shared core of a broadcast stream: listeners and the context on which deliveries queue.
template <class T>
struct BroadcastState {
    QObject context;
    std::uint64_t nextId = 1;
    bool closed = false;
    std::map<std::uint64_t, std::function<void(const T&)>> listeners;
};
}  // namespace detail

// Cancels its subscription when cancelled or destroyed.
class BroadcastSubscription {
public:
    BroadcastSubscription() = default;
    explicit BroadcastSubscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    BroadcastSubscription(BroadcastSubscription&& o) noexcept : m_cancel(std::move(o.m_cancel)) {
        o.m_cancel = nullptr;
    }
    BroadcastSubscription& operator=(BroadcastSubscription&& o) noexcept {
        if (this != &o) {
            cancel();
            m_cancel = std::move(o.m_cancel);
            o.m_cancel = nullptr;
        }
        return *this;
    }
    BroadcastSubscription(const BroadcastSubscription&) = delete;
    BroadcastSubscription& operator=(const BroadcastSubscription&) = delete;
    ~BroadcastSubscription() { cancel(); }

    void cancel() {
        if (m_cancel) {
            auto c = std::move(m_cancel);
            m_cancel = nullptr;
            c();
        }
    }
    bool active() const { return static_cast<bool>(m_cancel); }

private:
    std::function<void()> m_cancel;
};

// An event stream with any number of listeners and asynchronous delivery: publish() returns at
// once and each listener that is subscribed at that moment receives the event in a later turn
// of the main event loop (unless it cancelled meanwhile). Events published while nobody listens
// are lost. After close(), publishing and subscribing do nothing.
template <class T>
class Broadcast {
public:
    Broadcast() : m_state(std::make_shared<detail::BroadcastState<T>>()) {}
    Broadcast(const Broadcast&) = delete;
    Broadcast& operator=(const Broadcast&) = delete;
    ~Broadcast() { close(); }

    [[nodiscard]] BroadcastSubscription subscribe(std::function<void(const T&)> listener) {
        if (m_state->closed) {
            return {};
        }
        const auto id = m_state->nextId++;
        m_state->listeners.emplace(id, std::move(listener));
        std::weak_ptr<detail::BroadcastState<T>> weak = m_state;
        return BroadcastSubscription([weak, id] {
            if (auto s = weak.lock())
                s->listeners.erase(id);
        });
    }

    void publish(T event) {
        if (m_state->closed || m_state->listeners.empty()) {
            return;
        }
        std::vector<std::uint64_t> ids;
        for (const auto& [id, fn] : m_state->listeners)
            ids.push_back(id);
        std::weak_ptr<detail::BroadcastState<T>> weak = m_state;
        QMetaObject::invokeMethod(
            &m_state->context,
            [weak, ids = std::move(ids), event = std::move(event)] {
                for (auto id : ids) {
                    auto s = weak.lock();
                    if (!s || s->closed)
                        return;
                    auto it = s->listeners.find(id);
                    if (it == s->listeners.end())
                        continue;
                    auto fn = it->second;  // the listener may cancel itself while running
                    fn(event);
                }
            },
            Qt::QueuedConnection);
    }

    void close() {
        m_state->closed = true;
        m_state->listeners.clear();
    }
    bool isClosed() const { return m_state->closed; }
    bool hasListeners() const { return !m_state->listeners.empty(); }

private:
    std::shared_ptr<detail::BroadcastState<T>> m_state;
};

}  // namespace deskhand
