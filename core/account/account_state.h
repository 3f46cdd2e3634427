#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "auth.pb.h"
#include "core/platform/broadcast.h"
#include "core/platform/lifetime.h"
#include "core/platform/observable.h"
#include "core/platform/task.h"

namespace deskhand {

class AuthServiceClient;
class SessionStore;
struct RpcError;

// The three requests of the sign-in screens, each with its own error texts.
enum class AccountRequest { RequestCode, Register, VerifyCode };

// Who is signed in: restores the stored session at start, runs the e-mail sign-in flow and
// registration, signs out, and forgets the session when the Relay service stops accepting the
// token. Listeners are told of every change and then read the fields below; the sign-in screens
// show isLoading() and errorText(), the root follows user().
//
// Invariant after every completed operation: user() and sessionToken() are both present or both
// absent. None of the asynchronous operations lets an error escape to its caller.
class AccountState : public Observable {
public:
    // How long each call may take, on Scheduler::instance()'s clock, waiting for a connection
    // included. Signing out forgets the local session after at most kSignOutTimeout whatever
    // the Relay service does; a restore that gets no answer counts as "cannot reach" and keeps
    // the stored session.
    static constexpr std::chrono::seconds kRestoreTimeout{15};
    static constexpr std::chrono::seconds kSignInTimeout{30};
    static constexpr std::chrono::seconds kSignOutTimeout{5};

    AccountState();
    ~AccountState() override;

    // Creates the auth client and subscribes to authentication-failure notices on the first
    // run; then restores the stored session, if any (an empty stored token is cleared). When
    // the Relay service cannot be reached or gives no answer within 15 s, the stored session is
    // kept and the state is offline; a verdict on the token clears it. Safe to run again (the
    // root's "Retry" and its back-off).
    Task<void> initialise();
    // Asks the Relay service to mail a sign-in code; true when it was sent.
    Task<bool> requestCode(std::string email);
    // Creates an account (the operation "register"; the word is reserved in C++). Sends no code.
    Task<bool> registerAccount(std::string email, std::string displayName);
    // Verifies a mailed code, checks the new token and keeps the session; true when signed in.
    Task<bool> verifyCode(std::string code, std::string email);
    // Ends the session on the Relay service (failures ignored, 5 s at most) and forgets it
    // locally; also the session kept while offline.
    Task<void> signOut();
    void clearError();

    const std::optional<veltra::auth::AuthedHuman>& user() const { return m_user; }
    const std::optional<std::string>& sessionToken() const { return m_sessionToken; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<std::string>& errorText() const { return m_errorText; }
    // After initialise(): a stored session was kept because the Relay service could not be
    // reached; user() is none until a later initialise() restores it.
    bool isOffline() const { return m_offlineErrorText.has_value(); }
    // What went wrong while offline, for the user; present exactly while offline.
    const std::optional<std::string>& offlineErrorText() const { return m_offlineErrorText; }

private:
    AuthServiceClient& client();
    void beginRequest();
    bool endRequest(bool succeeded, std::optional<std::string> errorText);
    // The skeleton of the three requests: loading on, error off, notify; then the call (an
    // RpcError, none on success; a thrown failure counts as out of reach); then loading off,
    // the request's error text, notify. The call's own steps touch this object only while
    // m_lifetime says it exists.
    Task<bool> runRequest(AccountRequest request,
                          std::function<Task<std::optional<RpcError>>()> call);
    void onAuthenticationFailure(const std::string& text);
    // Enters the offline state with the text (none: leaves it); notifies on a change.
    void setOffline(std::optional<std::string> errorText);
    // Forgets the signed-in user (the stored session is already gone) and notifies.
    void endSession(std::optional<std::string> errorText);

    std::unique_ptr<AuthServiceClient> m_client;
    SessionStore& m_store;
    BroadcastSubscription m_failureSubscription;
    std::optional<veltra::auth::AuthedHuman> m_user;
    std::optional<std::string> m_sessionToken;
    bool m_isLoading = false;
    std::optional<std::string> m_errorText;
    std::optional<std::string> m_offlineErrorText;
    // Expires with the object (docs/architecture.md, "Lifetimes of coroutines").
    Lifetime m_lifetime;
};

}  // namespace deskhand
