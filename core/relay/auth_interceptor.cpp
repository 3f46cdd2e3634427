#include "core/relay/auth_interceptor.h"

#include "core/platform/logs.h"

namespace deskhand {

Broadcast<std::string>& AuthFailureNotices::stream() {
    // Lives until the process exits.
    static auto* notices = new Broadcast<std::string>();
    return *notices;
}

void AuthFailureNotices::publish(const std::string& text) {
    stream().publish(text);
}

AuthInterceptor& AuthInterceptor::instance() {
    static AuthInterceptor interceptor;
    return interceptor;
}

void AuthInterceptor::applyMetadata(std::map<std::string, std::string>& metadata) const {
    if (!m_source)
        return;
    if (auto token = m_source->readToken())
        metadata[kAuthorizationKey] = *token;
}

namespace {
// gRPC metadata keys are case-insensitive and travel in lower case: "Authorization" and
// "authorization" are one entry.
std::string lowerCase(std::string key) {
    for (auto& c : key) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}
}  // namespace

std::map<std::string, std::string> AuthInterceptor::assemble(const CallOptions& defaults,
                                                             const CallOptions& options) const {
    std::map<std::string, std::string> metadata;
    for (const auto& [key, value] : defaults.metadata)
        metadata[lowerCase(key)] = value;
    for (const auto& [key, value] : options.metadata)
        metadata[lowerCase(key)] = value;
    applyMetadata(metadata);
    return metadata;
}

void AuthInterceptor::observeUnary(const RpcError* error) const {
    if (error)
        observeStream(error->code);
}

bool AuthInterceptor::observeStream(int statusCode) const {
    if (statusCode != rpccode::kUnauthenticated)
        return false;
    if (m_sessionEnding)
        return true;  // the session being signed out, ended by the Relay service as asked
    consolelog::write(kUnauthenticatedLogLine);
    AuthFailureNotices::publish(AuthFailureNotices::kAuthenticationFailed);
    // Started, not awaited.
    if (m_source)
        m_source->clearSession();
    return true;
}

}  // namespace deskhand
