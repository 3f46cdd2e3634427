#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace deskhand {

// The failure of a Relay call: a standard gRPC status code and a message that may be absent.
struct RpcError {
    int code = 0;
    std::optional<std::string> message;
    // The program gave up waiting (CallOptions::timeout): the Relay service never answered.
    // Such an error has code DEADLINE_EXCEEDED, but it is no verdict of the service.
    bool timedOut = false;

    bool operator==(const RpcError&) const = default;
};

// Status codes the program tells apart.
namespace rpccode {
constexpr int kCancelled = 1;
constexpr int kUnknown = 2;
constexpr int kInvalidArgument = 3;
constexpr int kDeadlineExceeded = 4;
constexpr int kNotFound = 5;
constexpr int kAlreadyExists = 6;
constexpr int kUnimplemented = 12;
constexpr int kInternal = 13;
constexpr int kUnavailable = 14;
constexpr int kUnauthenticated = 16;
}  // namespace rpccode

// The outcome of a unary Relay call: exactly one response or an RpcError.
template <class T>
class RpcResult {
public:
    // An unfinished result reads as an UNKNOWN error; real results come from success/failure.
    RpcResult() : m_value(RpcError{rpccode::kUnknown, std::string("No result")}) {}

    static RpcResult success(T value) {
        return RpcResult(std::in_place_index<0>, std::move(value));
    }
    static RpcResult failure(RpcError error) {
        return RpcResult(std::in_place_index<1>, std::move(error));
    }

    bool ok() const { return m_value.index() == 0; }
    explicit operator bool() const { return ok(); }

    // The response; calling it on a failure is a programming error and throws.
    const T& value() const {
        if (!ok())
            throw std::logic_error("RpcResult::value() called on a failed call");
        return std::get<0>(m_value);
    }
    T& value() {
        if (!ok())
            throw std::logic_error("RpcResult::value() called on a failed call");
        return std::get<0>(m_value);
    }
    // The error; calling it on a success is a programming error and throws.
    const RpcError& error() const {
        if (ok())
            throw std::logic_error("RpcResult::error() called on a successful call");
        return std::get<1>(m_value);
    }

private:
    template <std::size_t I, class V>
    RpcResult(std::in_place_index_t<I> tag, V&& v) : m_value(tag, std::forward<V>(v)) {}

    std::variant<T, RpcError> m_value;
};

// Per-call options.
struct CallOptions {
    // CallOptions{{{"hostname", name}}}: metadata only, no time limit.
    CallOptions(std::map<std::string, std::string> entries = {}) : metadata(std::move(entries)) {}

    std::map<std::string, std::string> metadata;
    // How long a unary call may take, on Scheduler::instance()'s clock. When it runs out the
    // call is cancelled and fails with DEADLINE_EXCEEDED and RpcError::timedOut set. None: the
    // call waits as long as the Relay service takes (the stream and the configuration calls).
    std::optional<std::chrono::milliseconds> timeout;
    // Whether an UNAUTHENTICATED answer to a unary call goes to AuthInterceptor's observer
    // (log line, notice, clearing the session). Sign-out's own call turns it off: the session
    // it ends is forgotten anyway.
    bool observeUnauthenticated = true;
};

}  // namespace deskhand
