#pragma once

#include <coroutine>
#include <functional>
#include <optional>
#include <string>

#include "toolkit/method_channel.h"

namespace deskhand {

// Awaits one method call on a toolkit channel:
//   toolkit::MethodResult r = co_await callChannel(channel, "getActiveApplication", {});
// The reply arrives on the main event loop, always after the caller has suspended. onSent, when
// given, learns the call's identifier as it is sent (to withdraw it, Messenger::withdrawCall).
class ChannelCallAwaiter {
public:
    using SentCallback = std::function<void(toolkit::CallId)>;

    ChannelCallAwaiter(const toolkit::MethodChannel& channel, std::string method,
                       toolkit::Value arguments, SentCallback onSent = {})
        : m_channel(channel),
          m_method(std::move(method)),
          m_arguments(std::move(arguments)),
          m_onSent(std::move(onSent)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        const toolkit::CallId id =
            m_channel.invokeMethod(std::move(m_method), std::move(m_arguments),
                                   [this, handle](toolkit::MethodResult result) {
                                       m_result.emplace(std::move(result));
                                       handle.resume();
                                   });
        if (m_onSent) {
            m_onSent(id);
        }
    }
    toolkit::MethodResult await_resume() { return std::move(*m_result); }

private:
    toolkit::MethodChannel m_channel;
    std::string m_method;
    toolkit::Value m_arguments;
    SentCallback m_onSent;
    std::optional<toolkit::MethodResult> m_result;
};

inline ChannelCallAwaiter callChannel(const toolkit::MethodChannel& channel, std::string method,
                                      toolkit::Value arguments = toolkit::Value(),
                                      ChannelCallAwaiter::SentCallback onSent = {}) {
    return ChannelCallAwaiter(channel, std::move(method), std::move(arguments), std::move(onSent));
}

}  // namespace deskhand
