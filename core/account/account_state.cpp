#include "core/account/account_state.h"

#include <chrono>
#include <exception>
#include <functional>
#include <stdexcept>
#include <utility>

#include "core/account/session_store.h"
#include "core/relay/auth_interceptor.h"
#include "core/relay/rpc_result.h"
#include "core/relay/service_clients.h"

namespace deskhand {

namespace {

const char kNetworkError[] = "Network error. Please check your connection.";
const char kNoAnswerInTime[] = "The Relay service did not answer in time.";

// How a request to the Relay service went wrong: an RPC error with its status and message, or
// anything else (rpc empty).
struct Failure {
    std::optional<RpcError> rpc;
};

bool hasMessage(const RpcError& error) {
    return error.message.has_value() && !error.message->empty();
}

// The text the sign-in screens show for a failed request; none where the failure speaks for
// itself (an unknown address when asking for a code).
std::optional<std::string> errorTextFor(AccountRequest request, const Failure& failure) {
    // Out of reach, or no answer in time: gRPC's transport description tells a user nothing.
    if (!failure.rpc || failure.rpc->code == rpccode::kUnavailable || failure.rpc->timedOut) {
        return kNetworkError;
    }
    const RpcError& error = *failure.rpc;
    switch (request) {
        case AccountRequest::RequestCode:
            if (error.code == rpccode::kNotFound)
                return std::nullopt;
            if (error.code == rpccode::kInvalidArgument)
                return "Invalid email, please try again.";
            if (hasMessage(error))
                return *error.message;
            return "Failed to send code. Please try again.";
        case AccountRequest::Register:
            if (error.code == rpccode::kAlreadyExists)
                return "Email already registered. Try signing in instead.";
            if (hasMessage(error))
                return *error.message;
            return "Registration failed. Please try again.";
        case AccountRequest::VerifyCode:
            if (error.code == rpccode::kInvalidArgument)
                return "Invalid verification code. Please try again.";
            if (error.code == rpccode::kDeadlineExceeded)
                return "Verification code expired. Please request a new one.";
            if (hasMessage(error))
                return *error.message;
            return "Verification failed. Please try again.";
    }
    return kNetworkError;
}

// The Relay service could not be reached or did not answer: no verdict on the token.
bool unreachable(const Failure& failure) {
    return !failure.rpc || failure.rpc->code == rpccode::kUnavailable ||
           failure.rpc->code == rpccode::kDeadlineExceeded;
}

CallOptions limitedTo(std::chrono::milliseconds timeout) {
    CallOptions options;
    options.timeout = timeout;
    return options;
}

CallOptions withToken(const std::string& token, std::chrono::milliseconds timeout) {
    CallOptions options = limitedTo(timeout);
    options.metadata[AuthInterceptor::kAuthorizationKey] = token;
    return options;
}

}  // namespace

AccountState::AccountState() : m_store(SessionStore::instance()) {}

AccountState::~AccountState() {
    // A sign-out that never completed leaves no session-ending mark for whoever comes next.
    AuthInterceptor::instance().setSessionEnding(false);
}

AuthServiceClient& AccountState::client() {
    if (!m_client) {
        // Only reachable when a request comes before initialise(); reported like any failure
        // that is not an RPC error.
        throw std::logic_error("AccountState used before initialise()");
    }
    return *m_client;
}

void AccountState::beginRequest() {
    // A new session begins: the Relay service's rejections are news again.
    AuthInterceptor::instance().setSessionEnding(false);
    m_isLoading = true;
    m_errorText.reset();
    notifyListeners();
}

bool AccountState::endRequest(bool succeeded, std::optional<std::string> errorText) {
    m_isLoading = false;
    m_errorText = std::move(errorText);
    notifyListeners();
    return succeeded;
}

Task<void> AccountState::initialise() {
    AuthInterceptor::instance().setSessionEnding(false);
    const auto alive = m_lifetime.watch();
    if (!m_failureSubscription.active()) {
        // The subscription dies with this object, so the listener never outlives it.
        m_failureSubscription = AuthFailureNotices::stream().subscribe(
            [this](const std::string& text) { onAuthenticationFailure(text); });
    }
    if (!m_client) {
        // Takes the Relay channel when each call starts; AuthInterceptor sits on every call.
        m_client = std::make_unique<AuthServiceClient>();
    }

    if (!m_store.hasToken()) {
        if (m_store.readToken().has_value()) {
            // An empty token is no session, but the interceptor would still put it on the next
            // sign-in's calls, which the Relay service then rejects: forget it.
            try {
                co_await m_store.clear();
            } catch (...) {
            }
            if (alive.expired()) {
                co_return;
            }
        }
        setOffline(std::nullopt);
        co_return;
    }
    const std::string token = m_store.readToken().value_or(std::string());
    std::optional<veltra::auth::AuthedHuman> human;
    Failure failure;
    try {
        auto result = co_await m_client->AuthedHuman(veltra::auth::AuthedHumanRequest(),
                                                     withToken(token, kRestoreTimeout));
        if (result.ok()) {
            human = result.value().authed_human();
        } else {
            failure.rpc = result.error();
        }
    } catch (...) {
        // Not an RPC error: counted as out of reach.
    }
    if (alive.expired()) {
        co_return;
    }
    if (human) {
        m_user = std::move(human);
        m_sessionToken = token;
        m_offlineErrorText.reset();
        notifyListeners();
        co_return;
    }
    if (unreachable(failure)) {
        // No verdict on the token: keep it, and let the gate offer "Retry" (which runs this
        // again) or "Sign out".
        setOffline(failure.rpc && failure.rpc->timedOut ? kNoAnswerInTime : kNetworkError);
        co_return;
    }
    // The Relay service refused the token: forget it, silently (the user simply sees the
    // sign-in screen). An UNAUTHENTICATED answer also brings a failure notice, which sets the
    // error text when it arrives.
    try {
        co_await m_store.clear();
    } catch (...) {
    }
    if (alive.expired()) {
        co_return;
    }
    setOffline(std::nullopt);
}

void AccountState::setOffline(std::optional<std::string> errorText) {
    if (errorText == m_offlineErrorText) {
        return;
    }
    m_offlineErrorText = std::move(errorText);
    notifyListeners();
}

Task<bool> AccountState::runRequest(AccountRequest request,
                                    std::function<Task<std::optional<RpcError>>()> call) {
    const auto alive = m_lifetime.watch();
    beginRequest();
    std::optional<Failure> failure;
    try {
        if (auto error = co_await call()) {
            failure = Failure{std::move(*error)};
        }
    } catch (...) {
        failure = Failure{};
    }
    if (alive.expired()) {
        co_return false;
    }
    co_return endRequest(!failure, failure ? errorTextFor(request, *failure) : std::nullopt);
}

Task<bool> AccountState::requestCode(std::string email) {
    veltra::auth::SignInRequest request;
    request.set_email(email);
    request.set_client_type(veltra::auth::CLIENT_TYPE_DESKHAND);
    return runRequest(
        AccountRequest::RequestCode, [this, request]() -> Task<std::optional<RpcError>> {
            auto result = co_await client().SignIn(request, limitedTo(kSignInTimeout));
            co_return result.ok() ? std::nullopt : std::optional<RpcError>(result.error());
        });
}

Task<bool> AccountState::registerAccount(std::string email, std::string displayName) {
    veltra::auth::RegisterRequest request;
    request.set_email(email);
    request.set_display_name(displayName);
    return runRequest(AccountRequest::Register, [this, request]() -> Task<std::optional<RpcError>> {
        auto result = co_await client().Register(request, limitedTo(kSignInTimeout));
        co_return result.ok() ? std::nullopt : std::optional<RpcError>(result.error());
    });
}

Task<bool> AccountState::verifyCode(std::string code, std::string email) {
    veltra::auth::SignInVerifyRequest request;
    request.set_email(email);
    request.set_code(code);
    return runRequest(
        AccountRequest::VerifyCode, [this, request, email]() -> Task<std::optional<RpcError>> {
            const auto alive = m_lifetime.watch();
            auto verified = co_await client().SignInVerify(request, limitedTo(kSignInTimeout));
            if (alive.expired()) {
                co_return std::nullopt;  // runRequest sees it too and stops
            }
            if (!verified.ok()) {
                co_return verified.error();
            }
            const std::string token = verified.value().token();
            // The new token is not stored yet, so the call carries it itself.
            auto authed = co_await client().AuthedHuman(veltra::auth::AuthedHumanRequest(),
                                                        withToken(token, kSignInTimeout));
            if (alive.expired()) {
                co_return std::nullopt;
            }
            if (!authed.ok()) {
                co_return authed.error();
            }
            std::exception_ptr storeFailure;
            try {
                co_await m_store.saveToken(token);
                co_await m_store.saveEmail(email);
            } catch (...) {
                storeFailure = std::current_exception();
            }
            if (alive.expired()) {
                co_return std::nullopt;
            }
            if (storeFailure) {
                // The store broke down half-way: leave no token behind that memory does not
                // know of, or the interceptor would put it on the next sign-in's calls.
                try {
                    co_await m_store.clear();
                } catch (...) {
                }
                std::rethrow_exception(storeFailure);
            }
            m_user = authed.value().authed_human();
            m_sessionToken = token;
            co_return std::nullopt;
        });
}

Task<void> AccountState::signOut() {
    const auto alive = m_lifetime.watch();
    // From here on the ending session's own echoes (the Relay service ends its streams with
    // "unauthenticated" when it handles the sign-out) are no news for the user.
    AuthInterceptor::instance().setSessionEnding(true);
    // Offline, the kept session is only in the store; it is ended on the Relay service too if
    // the service can be reached now.
    std::optional<std::string> token = m_sessionToken;
    if (!token && isOffline() && m_store.hasToken()) {
        token = m_store.readToken();
    }
    if (token) {
        try {
            // The answer does not matter: the local session ends either way, after
            // kSignOutTimeout at the latest. A rejection of this very token is no news either:
            // it raises no authentication-failure notice.
            CallOptions options = withToken(*token, kSignOutTimeout);
            options.observeUnauthenticated = false;
            const auto ignored = co_await client().SignOut(veltra::auth::SignOutRequest(), options);
            static_cast<void>(ignored);
        } catch (...) {
        }
        if (alive.expired()) {
            co_return;
        }
    }
    try {
        co_await m_store.clear();
    } catch (...) {
    }
    if (alive.expired()) {
        co_return;
    }
    endSession(std::nullopt);
}

void AccountState::endSession(std::optional<std::string> errorText) {
    m_user.reset();
    m_sessionToken.reset();
    m_isLoading = false;
    m_errorText = std::move(errorText);
    // The token is gone from the store: nothing is kept to restore any more.
    m_offlineErrorText.reset();
    notifyListeners();
}

void AccountState::clearError() {
    m_errorText.reset();
    notifyListeners();
}

void AccountState::onAuthenticationFailure(const std::string& text) {
    if (AuthInterceptor::instance().isSessionEnding()) {
        return;
    }
    // The interceptor clears the store itself.
    endSession(text);
}

}  // namespace deskhand
