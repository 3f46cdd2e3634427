#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace deskhand {

// A state holder that announces changes: listeners are called synchronously, without
// arguments, and then read the holder's fields. A listener may add or remove listeners (itself
// included) while being called; a listener removed during an announcement is not called after
// its removal.
class Observable {
public:
    using ListenerId = std::uint64_t;

    Observable() = default;
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;
    virtual ~Observable() = default;

    ListenerId addListener(std::function<void()> listener) {
        const ListenerId id = m_nextId++;
        m_listeners.push_back({id, std::make_shared<std::function<void()>>(std::move(listener))});
        return id;
    }
    void removeListener(ListenerId id) {
        for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it) {
            if (it->id == id) {
                m_listeners.erase(it);
                return;
            }
        }
    }
    std::size_t listenerCount() const { return m_listeners.size(); }

protected:
    void notifyListeners() {
        // Work on a snapshot so listeners may change the list while being called.
        const auto snapshot = m_listeners;
        for (const auto& l : snapshot) {
            if (isRegistered(l.id)) {
                (*l.fn)();
            }
        }
    }
    void removeAllListeners() { m_listeners.clear(); }

private:
    struct Listener {
        ListenerId id;
        std::shared_ptr<std::function<void()>> fn;
    };
    bool isRegistered(ListenerId id) const {
        for (const auto& l : m_listeners) {
            if (l.id == id)
                return true;
        }
        return false;
    }

    ListenerId m_nextId = 1;
    std::vector<Listener> m_listeners;
};

}  // namespace deskhand
