#pragma once

#include <memory>

namespace deskhand {

// How a coroutine that may outlive its object knows whether the object still exists. The object
// holds a Lifetime member; the coroutine takes a watch before its first suspension and, after
// every resumption (a co_await that returned or threw), stops before touching anything of the
// object once the watch has expired:
//
//     const auto alive = m_lifetime.watch();
//     auto result = co_await m_client->Call(request);
//     if (alive.expired())
//         co_return;
//
// Everything runs on the main thread, so between two suspensions the object is either whole or
// gone. The watch extends nobody's life: owners stay the only owners.
class Lifetime {
public:
    class Watch {
    public:
        bool expired() const { return m_token.expired(); }

    private:
        friend class Lifetime;
        explicit Watch(std::weak_ptr<const int> token) : m_token(std::move(token)) {}
        std::weak_ptr<const int> m_token;
    };

    Lifetime() = default;
    // A copied object is a new one, with a life of its own.
    Lifetime(const Lifetime&) : Lifetime() {}
    Lifetime& operator=(const Lifetime&) { return *this; }

    Watch watch() const { return Watch(m_token); }

private:
    std::shared_ptr<const int> m_token = std::make_shared<const int>(0);
};

}  // namespace deskhand
