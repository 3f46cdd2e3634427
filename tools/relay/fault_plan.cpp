#include "tools/relay/fault_plan.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace deskhand::relay {

const std::vector<std::string>& relayMethods() {
    static const std::vector<std::string> methods = {
        "/veltra.auth.AuthService/Register",       "/veltra.auth.AuthService/SignIn",
        "/veltra.auth.AuthService/SignInVerify",   "/veltra.auth.AuthService/SignOut",
        "/veltra.auth.AuthService/AuthedHuman",    "/veltra.keypad.KeypadService/GetConfig",
        "/veltra.keypad.KeypadService/SaveConfig", "/veltra.messenger.MessengerService/Stream",
    };
    return methods;
}

bool isRelayMethod(const std::string& method) {
    const auto& methods = relayMethods();
    return std::find(methods.begin(), methods.end(), method) != methods.end();
}

FaultPlan::Admission FaultPlan::admit(const std::string& method,
                                      const grpc::ServerContextBase& context) {
    Metadata metadata;
    for (const auto& [key, value] : context.client_metadata()) {
        metadata.emplace(std::string(key.data(), key.size()),
                         std::string(value.data(), value.size()));
    }
    std::lock_guard lock(m_mutex);
    m_metadata[method] = std::move(metadata);
    ++m_calls[method];
    m_peers.insert(context.peer());
    Admission admission;
    if (const auto d = m_delays.find(method); d != m_delays.end()) {
        admission.delay = d->second;
    }
    if (auto once = m_once.find(method); once != m_once.end() && !once->second.empty()) {
        const Fault fault = once->second.front();
        once->second.erase(once->second.begin());
        admission.fault = grpc::Status(static_cast<grpc::StatusCode>(fault.code), fault.message);
    } else if (const auto always = m_always.find(method); always != m_always.end()) {
        admission.fault = grpc::Status(static_cast<grpc::StatusCode>(always->second.code),
                                       always->second.message);
    }
    return admission;
}

void FaultPlan::check(const std::string& method, int code) const {
    if (!isRelayMethod(method)) {
        throw std::invalid_argument("unknown method " + method);
    }
    if (code < 1 || code > 16) {
        throw std::invalid_argument("status code must be 1 to 16");
    }
}

void FaultPlan::failNext(const std::string& method, int code, const std::string& message) {
    check(method, code);
    std::lock_guard lock(m_mutex);
    m_once[method].push_back({code, message});
}

void FaultPlan::failAlways(const std::string& method, int code, const std::string& message) {
    check(method, code);
    std::lock_guard lock(m_mutex);
    m_always[method] = {code, message};
}

void FaultPlan::delay(const std::string& method, std::chrono::milliseconds d) {
    if (!isRelayMethod(method)) {
        throw std::invalid_argument("unknown method " + method);
    }
    if (d.count() < 0) {
        throw std::invalid_argument("a delay cannot be negative");
    }
    if (d > kMaxDelay) {
        // Far beyond any test's need, and a delay near the top of the range would overflow
        // the clock it is added to.
        throw std::invalid_argument("a delay cannot be longer than a day");
    }
    std::lock_guard lock(m_mutex);
    if (d.count() == 0) {
        m_delays.erase(method);
    } else {
        m_delays[method] = d;
    }
}

void FaultPlan::clear() {
    std::lock_guard lock(m_mutex);
    m_once.clear();
    m_always.clear();
    m_delays.clear();
    m_openError.reset();
    m_signInPause = std::chrono::milliseconds(0);
}

void FaultPlan::setSignInPause(std::chrono::milliseconds pause) {
    std::lock_guard lock(m_mutex);
    m_signInPause = pause;
    m_signInsPaused = 0;
}

std::chrono::milliseconds FaultPlan::takeSignInPause() {
    std::lock_guard lock(m_mutex);
    if (m_signInPause.count() == 0) {
        return m_signInPause;
    }
    return m_signInsPaused++ % 2 == 0 ? m_signInPause : std::chrono::milliseconds(0);
}

std::optional<Metadata> FaultPlan::lastMetadata(const std::string& method) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_metadata.find(method);
    if (it == m_metadata.end()) {
        return std::nullopt;
    }
    return it->second;
}

int FaultPlan::callCount(const std::string& method) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_calls.find(method);
    return it == m_calls.end() ? 0 : it->second;
}

void FaultPlan::setOpenError(const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_openError = text;
}

std::optional<std::string> FaultPlan::takeOpenError() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_openError, std::nullopt);
}

void FaultPlan::recordReceived(const std::string& hostname,
                               const veltra::messenger::OutboundMessage& message) {
    std::lock_guard lock(m_mutex);
    auto& list = m_received[hostname];
    list.push_back(message);
    if (list.size() > kMaxRecorded) {
        list.pop_front();
    }
}

std::vector<veltra::messenger::OutboundMessage> FaultPlan::received(
    const std::string& hostname) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_received.find(hostname);
    if (it == m_received.end()) {
        return {};
    }
    return {it->second.begin(), it->second.end()};
}

std::size_t FaultPlan::connectionCount() const {
    std::lock_guard lock(m_mutex);
    return m_peers.size();
}

}  // namespace deskhand::relay
