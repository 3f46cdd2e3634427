#include "core/relay/auth_interceptor.h"

#include "core/account/session_store.h"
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

SessionStore& AuthInterceptor::sessionStore() const {
    return m_store ? *m_store : SessionStore::instance();
}

void AuthInterceptor::applyMetadata(std::map<std::string, std::string>& metadata) const {
    if (auto token = sessionStore().readToken())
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

namespace {
Task<> clearInBackground(SessionStore& store) {
    // The result is of no interest here; a failed clear is not reported.
    co_await store.clear();
}
}  // namespace

void AuthInterceptor::observeUnary(const RpcError* error) const {
    if (error)
        observeStream(error->code);
}

bool AuthInterceptor::observeStream(int statusCode) const {
    if (statusCode != rpccode::kUnauthenticated)
        return false;
    consolelog::write(kUnauthenticatedLogLine);
    AuthFailureNotices::publish(AuthFailureNotices::kAuthenticationFailed);
    // Started, not awaited: the task runs to its end by itself.
    clearInBackground(sessionStore());
    return true;
}

}  // namespace deskhand
