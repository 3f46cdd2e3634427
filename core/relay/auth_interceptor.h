#pragma once

#include <map>
#include <string>

#include "core/platform/broadcast.h"
#include "core/relay/rpc_result.h"
#include "core/relay/session_token_source.h"

namespace deskhand {

// The application-wide stream of authentication failures. Only AuthInterceptor publishes on
// it, and only kAuthenticationFailed. Created on first use, never closed.
class AuthFailureNotices {
public:
    static constexpr const char* kAuthenticationFailed = "Authentication failed";

    static Broadcast<std::string>& stream();

private:
    friend class AuthInterceptor;
    static void publish(const std::string& text);
};

// The one call interceptor of every Relay client. It puts the stored session token on every
// call and watches unary results for UNAUTHENTICATED.
//
// gRPC C++ runs its own interceptors on gRPC threads, while the session store lives on the
// main thread; so the interceptor is applied by the service clients on the main thread: they
// call applyMetadata() when a call starts and observeUnary() when a unary result has arrived
// on the main loop, before the caller sees it.
class AuthInterceptor {
public:
    static constexpr const char* kAuthorizationKey = "authorization";
    static constexpr const char* kUnauthenticatedLogLine =
        "Received unauthenticated error in interceptor";

    static AuthInterceptor& instance();

    // Where the token is read and the session cleared. The program's session store hands
    // itself over when it is created (start-up); nullptr: no token on any call, nothing to
    // clear. The source must outlive its use here.
    void setTokenSource(SessionTokenSource* source) { m_source = source; }
    SessionTokenSource* tokenSource() const { return m_source; }

    // Sets "authorization" to the stored token, exactly, replacing any caller's entry; leaves
    // the metadata unchanged when no token is stored.
    void applyMetadata(std::map<std::string, std::string>& metadata) const;

    // The metadata of a call: the stub's defaults, then the caller's entries, then the token.
    // Keys come out in lower case (metadata keys are case-insensitive).
    std::map<std::string, std::string> assemble(const CallOptions& defaults,
                                                const CallOptions& options) const;

    // For a unary call's error: on UNAUTHENTICATED logs, publishes one notice and starts
    // clearing the session without waiting. Anything else has no effect.
    void observeUnary(const RpcError* error) const;

    // For the message stream's final status: UNAUTHENTICATED is a verdict on the token just
    // like a unary call's, so it has the same effect. Returns whether it was one.
    bool observeStream(int statusCode) const;

    // Set while the account state ends the session (sign-out) and until the next restore or
    // sign-in: the Relay service then ends the session's calls with UNAUTHENTICATED, which is
    // the expected end and no rejection. Such an answer still counts as one for the caller
    // (observeStream returns true), but nothing is logged, published or cleared.
    void setSessionEnding(bool ending) { m_sessionEnding = ending; }
    bool isSessionEnding() const { return m_sessionEnding; }

private:
    AuthInterceptor() = default;
    SessionTokenSource* m_source = nullptr;
    bool m_sessionEnding = false;
};

}  // namespace deskhand
