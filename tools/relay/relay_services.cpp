/*
 * Answers the relay's gRPC calls for accounts, sign-in, keypad configuration and message streams.
 * Each unary handler passes its body to serveUnary, directly or through serveAuthenticated, which
 * asks the fault plan first, then runs the body and finishes the reactor at once or after a delay.
 * Signing in takes two calls: SignIn stores the hash of a random code and mails the code, and
 * SignInVerify trades that code for a token whose hash becomes the session key. Later calls send
 * the token as "authorization" metadata, and authenticate() turns it back into an account. Stream
 * repeats the admission, authentication and error steps itself, because it returns a long-lived
 * session instead of one status.
 */
#include "tools/relay/relay_services.h"

#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "tools/relay/certificates.h"
#include "tools/relay/secrets.h"
#include "tools/relay/validation.h"

namespace deskhand::relay {
namespace {

using grpc::Status;
using grpc::StatusCode;

// Checked before hashing, so an oversized value costs neither a SHA-256 run nor a database lookup.
// A token of exactly 512 bytes is still looked up.
constexpr std::size_t kMaxTokenBytes = 512;
// Applied to the code after its surrounding blanks are trimmed.
constexpr std::size_t kMaxCodeBytes = 64;

// Keeps the token's hash next to the session it led to, so that SignOut can delete the row and
// Stream can tag its identity without hashing the token again.
struct Caller {
    SessionRecord session;
    std::string tokenHash;
};

// The key must be given in lower case, as gRPC metadata keys are. An absent key gives nullopt,
// while a key sent with an empty value gives an empty string; callers that treat both alike test
// for both.
std::optional<std::string> metadataValue(const grpc::ServerContextBase& context, const char* key) {
    const auto& metadata = context.client_metadata();
    const auto it = metadata.find(key);
    if (it == metadata.end()) {
        return std::nullopt;
    }
    // The metadata value is a view that need not end in a zero byte, so the copy is made from
    // pointer and length.
    return std::string(it->second.data(), it->second.size());
}

// The session named by the call's "authorization" value, or the status to answer.
std::optional<Caller> authenticate(const RelayEnvironment& env,
                                   const grpc::ServerContextBase& context, Status* failure) {
    const auto token = metadataValue(context, "authorization");
    if (!token || token->empty()) {
        *failure = Status(StatusCode::UNAUTHENTICATED, "Missing authorization token");
        return std::nullopt;
    }
    // Answers with the same text as an unknown token, so the client handles both in one way.
    if (token->size() > kMaxTokenBytes) {
        *failure = Status(StatusCode::UNAUTHENTICATED, "Invalid or expired token");
        return std::nullopt;
    }
    // The store knows tokens by their hash alone, so the lookup has to hash the presented token
    // exactly as SignInVerify did when it created the session.
    std::string hash = sha256Hex(*token);
    auto session = env.store->sessionByTokenHash(hash);
    if (!session) {
        *failure = Status(StatusCode::UNAUTHENTICATED, "Invalid or expired token");
        return std::nullopt;
    }
    return Caller{std::move(*session), std::move(hash)};
}

// A call that needs no session (registration, sign-in) still answers 16 when it carries a
// token that is not, or no longer, valid: the client learns its stored session is unusable.
std::optional<Status> staleToken(const RelayEnvironment& env,
                                 const grpc::ServerContextBase& context) {
    const auto token = metadataValue(context, "authorization");
    // This test has to come before authenticate(), which treats an absent token as a failure and
    // would turn away each client that is registering or signing in for the first time.
    if (!token || token->empty()) {
        return std::nullopt;
    }
    Status failure;
    if (authenticate(env, context, &failure)) {
        return std::nullopt;
    }
    return failure;
}

// Runs one unary call: records it, applies injected faults and delays, and turns exceptions
// into INTERNAL.
template <class Body>
grpc::ServerUnaryReactor* serveUnary(RelayEnvironment& env, grpc::CallbackServerContext* context,
                                     const char* method, Body&& body) {
    grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
    // Admission is asked for before the body runs, so an injected fault can stand in for the
    // call's whole effect.
    const FaultPlan::Admission admission = env.faults->admit(method, *context);
    Status status;
    // With a fault the body is skipped: nothing is read from or written to the store, and the
    // token is not checked.
    if (admission.fault) {
        status = *admission.fault;
    } else {
        // The exception text goes to the log while the client gets a fixed message. This is how
        // store failures and a refused mailbox address reach the caller.
        try {
            status = body();
        } catch (const std::exception& e) {
            if (env.log) {
                env.log(std::string("error in ") + method + ": " + e.what());
            }
            status = Status(StatusCode::INTERNAL, "Internal error");
        }
    }
    // The delay holds back the answer, not the work: by now the body has run and its changes are
    // stored. An injected fault is delayed in the same way. The lambda copies status because this
    // function's locals are gone when the timer fires.
    if (admission.delay.count() > 0) {
        env.timer->schedule(admission.delay, [reactor, status] { reactor->Finish(status); });
    } else {
        reactor->Finish(status);
    }
    return reactor;
}

// Runs one unary call that needs a session: the caller named by "authorization" goes to body,
// and a call without a valid session is answered UNAUTHENTICATED without running it.
template <class Body>
grpc::ServerUnaryReactor* serveAuthenticated(RelayEnvironment& env,
                                             grpc::CallbackServerContext* context,
                                             const char* method, Body&& body) {
    // Capturing by reference works because serveUnary runs the body before it returns; just the
    // finished status outlives the call. Authenticating inside the body also lets a store
    // exception end as INTERNAL.
    return serveUnary(env, context, method, [&]() -> Status {
        Status failure;
        const auto caller = authenticate(env, *context, &failure);
        if (!caller) {
            return failure;
        }
        return body(*caller);
    });
}

// Takes an int because a protobuf enum field can carry a number that has no name in the schema.
bool isKnownClientType(int type) {
    return type == veltra::auth::CLIENT_TYPE_KEYPAD || type == veltra::auth::CLIENT_TYPE_DESKHAND;
}

// Anything but the keypad type maps to the daemon type. SignIn admits two types and the session
// keeps the one it was given, so here the second case stands for CLIENT_TYPE_DESKHAND.
veltra::messenger::ClientType streamClientType(int authType) {
    return authType == veltra::auth::CLIENT_TYPE_KEYPAD ? veltra::messenger::CLIENT_TYPE_KEYPAD
                                                        : veltra::messenger::CLIENT_TYPE_DAEMON;
}

const Status kBadAddress(StatusCode::INVALID_ARGUMENT, "Invalid e-mail address");

}  // namespace

// Throws before anything is written when the address could leave the mailbox directory: "../x"
// fails on its leading dot and "a/b" on the slash. Inside SignIn the exception becomes an INTERNAL
// answer.
void mailCode(const RelayEnvironment& env, const std::string& email, const std::string& code) {
    // normalizeEmail() guarantees a plain file name; check again before touching the disk.
    if (email.empty() || email.front() == '.' || email.find('/') != std::string::npos ||
        email.find('\\') != std::string::npos) {
        throw std::runtime_error("refusing to write a mailbox file for an unsafe address");
    }
    // Succeeds when the directory already exists, so it can run for each mail and also restores a
    // directory removed while the relay runs.
    std::filesystem::create_directories(env.mailboxDir);
    writeTextFile(env.mailboxDir / email, code + "\n", true);
    if (env.log) {
        env.log("mail to " + email + ": your Deskhand code is " + code);
    }
}

// ---- AuthService ----

grpc::ServerUnaryReactor* AuthServiceImpl::Register(grpc::CallbackServerContext* context,
                                                    const veltra::auth::RegisterRequest* request,
                                                    veltra::auth::RegisterResponse*) {
    // Registration creates the account but no session; the client still has to go through SignIn
    // and SignInVerify to get a token.
    return serveUnary(m_env, context, "/veltra.auth.AuthService/Register", [&]() -> Status {
        if (auto stale = staleToken(m_env, *context)) {
            return *stale;
        }
        const auto email = normalizeEmail(request->email());
        if (!email) {
            return kBadAddress;
        }
        const auto name = normalizeDisplayName(request->display_name());
        if (!name) {
            return Status(StatusCode::INVALID_ARGUMENT, "Display name must be 1 to " +
                                                            std::to_string(kMaxDisplayNameChars) +
                                                            " printable characters");
        }
        // The insert itself detects a duplicate address. A lookup beforehand would leave a gap in
        // which two simultaneous registrations could both find the address free.
        if (!m_env.store->createAccount(*email, *name)) {
            return Status(StatusCode::ALREADY_EXISTS,
                          "An account with this e-mail address already exists");
        }
        if (m_env.log) {
            m_env.log("registered " + *email);
        }
        return Status::OK;
    });
}

grpc::ServerUnaryReactor* AuthServiceImpl::SignIn(grpc::CallbackServerContext* context,
                                                  const veltra::auth::SignInRequest* request,
                                                  veltra::auth::SignInResponse*) {
    return serveUnary(m_env, context, "/veltra.auth.AuthService/SignIn", [&]() -> Status {
        if (auto stale = staleToken(m_env, *context)) {
            return *stale;
        }
        const auto email = normalizeEmail(request->email());
        if (!email) {
            return kBadAddress;
        }
        // Checked here because the type is stored with the code and later copied into the session;
        // SignInVerify does not ask for it again.
        if (!isKnownClientType(request->client_type())) {
            return Status(StatusCode::INVALID_ARGUMENT,
                          "clientType must be CLIENT_TYPE_KEYPAD or CLIENT_TYPE_DESKHAND");
        }
        // Looked up before a code is made, so an unregistered address gets neither a pending code
        // nor a mailbox file.
        if (!m_env.store->accountByEmail(*email)) {
            return Status(StatusCode::NOT_FOUND, "No account with this e-mail address");
        }
        const std::string code = randomCode();
        // Storing the code and mailing it happen as one step, so that with sign-ins for one
        // address at the same moment the code in the mailbox is the one that is pending.
        static std::mutex issuing;
        // The mutex is one for the whole process, not one per address, so sign-ins for different
        // addresses also take turns from here on, including through an injected pause.
        std::lock_guard lock(issuing);
        // Replaces a code still pending for this address and resets its count of wrong tries, so
        // an earlier code stops working as soon as a new one is requested.
        m_env.store->savePendingCode(*email, sha256Hex(code), request->client_type(),
                                     kCodeLifetime);
        // The pause falls between storing and mailing, which stretches the moment when the new
        // code is pending but the mailbox does not hold it yet.
        if (const auto pause = m_env.faults->takeSignInPause(); pause.count() > 0) {
            std::this_thread::sleep_for(pause);
        }
        mailCode(m_env, *email, code);
        return Status::OK;
    });
}

// Trades a mailed code for a session token. Checks that need no store come first, so a malformed
// request does not use up one of the allowed tries.
grpc::ServerUnaryReactor* AuthServiceImpl::SignInVerify(
    grpc::CallbackServerContext* context, const veltra::auth::SignInVerifyRequest* request,
    veltra::auth::SignInVerifyResponse* response) {
    return serveUnary(m_env, context, "/veltra.auth.AuthService/SignInVerify", [&]() -> Status {
        if (auto stale = staleToken(m_env, *context)) {
            return *stale;
        }
        const auto email = normalizeEmail(request->email());
        if (!email) {
            return kBadAddress;
        }
        // Trims spaces at both ends and newlines at the end, so the mailbox file's content can be
        // sent as it is, with its closing newline: " ab \n" becomes "ab". Other characters, such
        // as tabs, stay and take part in the hash.
        std::string code = request->code();
        while (!code.empty() && (code.back() == ' ' || code.back() == '\n')) {
            code.pop_back();
        }
        while (!code.empty() && code.front() == ' ') {
            code.erase(code.begin());
        }
        if (code.empty() || code.size() > kMaxCodeBytes) {
            return Status(StatusCode::INVALID_ARGUMENT, "Wrong code");
        }
        // This call changes the store: a wrong code adds to the count of tries, and an accepted
        // one is deleted, so it cannot be used twice.
        const CodeResult result = m_env.store->checkCode(*email, sha256Hex(code));
        switch (result.outcome) {
            // Both outcomes give one answer, so the client is not told whether a code was pending
            // at all.
            case CodeCheck::NoCode:
            case CodeCheck::Wrong:
                return Status(StatusCode::INVALID_ARGUMENT, "Wrong code");
            case CodeCheck::Expired:
                return Status(StatusCode::DEADLINE_EXCEEDED,
                              "The code has expired; request a new one");
            case CodeCheck::Locked:
                return Status(StatusCode::RESOURCE_EXHAUSTED,
                              "Too many wrong codes; request a new one");
            case CodeCheck::Accepted:
                break;
        }
        // The code's row holds an address and a client type but no account id, which the session
        // needs.
        const auto account = m_env.store->accountByEmail(*email);
        if (!account) {
            return Status(StatusCode::NOT_FOUND, "No account with this e-mail address");
        }
        // The plain token exists here and in the response; the store receives its hash. A client
        // that loses the token therefore has to sign in again.
        const std::string token = randomToken();
        m_env.store->createSession(sha256Hex(token), account->id, result.clientType);
        response->set_token(token);
        response->set_role(veltra::auth::AUTH_ROLE_HUMAN);
        // Comes from the row that SignIn saved, so the client learns the type its session really
        // has.
        response->set_client_type(static_cast<veltra::auth::ClientType>(result.clientType));
        if (m_env.log) {
            m_env.log("signed in " + *email);
        }
        return Status::OK;
    });
}

grpc::ServerUnaryReactor* AuthServiceImpl::SignOut(grpc::CallbackServerContext* context,
                                                   const veltra::auth::SignOutRequest*,
                                                   veltra::auth::SignOutResponse*) {
    return serveAuthenticated(
        m_env, context, "/veltra.auth.AuthService/SignOut", [&](const Caller& caller) -> Status {
            // The session goes first, then its streams are finished. A client that reconnects as
            // soon as its stream closes thus finds the token already refused.
            m_env.store->deleteSession(caller.tokenHash);
            m_env.hub->finishByToken(caller.tokenHash,
                                     Status(StatusCode::UNAUTHENTICATED, "Signed out"));
            return Status::OK;
        });
}

grpc::ServerUnaryReactor* AuthServiceImpl::AuthedHuman(
    grpc::CallbackServerContext* context, const veltra::auth::AuthedHumanRequest*,
    veltra::auth::AuthedHumanResponse* response) {
    return serveAuthenticated(m_env, context, "/veltra.auth.AuthService/AuthedHuman",
                              [&](const Caller& caller) -> Status {
                                  // All account fields come from the record that authenticate()
                                  // loaded, so no second query is needed. The role and the invited
                                  // flag are the same for each account.
                                  auto* human = response->mutable_authed_human();
                                  human->set_id(caller.session.account.id);
                                  human->set_display_name(caller.session.account.displayName);
                                  human->set_email(caller.session.account.email);
                                  human->set_auth_role(veltra::auth::AUTH_ROLE_HUMAN);
                                  human->set_is_invited(false);
                                  human->set_client_type(static_cast<veltra::auth::ClientType>(
                                      caller.session.clientType));
                                  return Status::OK;
                              });
}

// ---- KeypadService ----

grpc::ServerUnaryReactor* KeypadServiceImpl::GetConfig(
    grpc::CallbackServerContext* context, const veltra::keypad::GetConfigRequest*,
    veltra::keypad::GetConfigResponse* response) {
    return serveAuthenticated(
        m_env, context, "/veltra.keypad.KeypadService/GetConfig",
        [&](const Caller& caller) -> Status {
            // Keyed by account, not by session, so all clients signed in to one account read the
            // same text. It is empty while nothing has been saved.
            response->set_yaml_config(m_env.store->keypadConfig(caller.session.account.id));
            return Status::OK;
        });
}

grpc::ServerUnaryReactor* KeypadServiceImpl::SaveConfig(
    grpc::CallbackServerContext* context, const veltra::keypad::SaveConfigRequest* request,
    veltra::keypad::SaveConfigResponse*) {
    return serveAuthenticated(
        m_env, context, "/veltra.keypad.KeypadService/SaveConfig",
        [&](const Caller& caller) -> Status {
            // The limit counts bytes, not characters, and a text of exactly kMaxYamlBytes is
            // accepted. The text is not parsed here, so broken YAML is stored as sent.
            if (request->yaml_config().size() > kMaxYamlBytes) {
                return Status(
                    StatusCode::INVALID_ARGUMENT,
                    "Configuration too large (limit " + std::to_string(kMaxYamlBytes) + " bytes)");
            }
            // Replaces the whole stored text without comparing it to the previous one; of two
            // clients saving at once, the later write wins.
            m_env.store->saveKeypadConfig(caller.session.account.id, request->yaml_config());
            return Status::OK;
        });
}

// ---- MessengerService ----

grpc::ServerBidiReactor<veltra::messenger::OutboundMessage, veltra::messenger::InboundMessage>*
MessengerServiceImpl::Stream(grpc::CallbackServerContext* context) {
    auto session = std::make_shared<StreamSession>(*m_env.hub);
    // gRPC gets a raw pointer below and the local shared_ptr ends with this function, so the
    // session needs an owner of its own until the stream is done.
    session->keepAliveUntilDone();
    const FaultPlan::Admission admission =
        m_env.faults->admit("/veltra.messenger.MessengerService/Stream", *context);
    if (admission.fault) {
        // A rejected stream still returns its session: the status reaches the client through the
        // reactor, so finish() is called on it first.
        session->finish(*admission.fault);
        return session.get();
    }
    // Plays the part that the try block in serveUnary has for unary calls: a store failure ends
    // this stream with INTERNAL and does not escape into gRPC.
    try {
        Status failure;
        const auto caller = authenticate(m_env, *context, &failure);
        if (!caller) {
            session->finish(failure);
            return session.get();
        }
        // The hostname is checked after the token, so a caller without a valid session hears
        // UNAUTHENTICATED whatever hostname it sent.
        const auto hostname = metadataValue(*context, "hostname");
        if (!hostname || !isValidHostname(*hostname)) {
            session->finish(Status(StatusCode::INVALID_ARGUMENT,
                                   "The hostname metadata must be 1 to 253 letters, digits, "
                                   "'.', '-' or '_'"));
            return session.get();
        }
        StreamIdentity identity;
        identity.accountId = caller->session.account.id;
        identity.hostname = *hostname;
        identity.type = streamClientType(caller->session.clientType);
        identity.tokenHash = caller->tokenHash;
        // Milliseconds since the clock's epoch: 1.5 seconds after it gives 1500. The time comes
        // from the environment's clock, so a replaced clock applies here too.
        identity.connectedAt =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_env.clock().time_since_epoch())
                .count();
        // Must happen before open(), so that the session has its account, hostname and token hash
        // by the time it opens.
        session->setIdentity(std::move(identity));
    } catch (const std::exception& e) {
        if (m_env.log) {
            m_env.log(std::string("error opening a stream: ") + e.what());
        }
        session->finish(Status(StatusCode::INTERNAL, "Internal error"));
        return session.get();
    }
    // The injected error is pushed ahead of open(), also when opening is delayed. It is an
    // ordinary message and does not end the stream.
    if (auto text = m_env.faults->takeOpenError()) {
        veltra::messenger::InboundMessage error;
        error.set_error(*text);
        session->push(std::move(error));
    }
    // Unlike a unary call, a stream is delayed at its start. The lambda holds a shared_ptr copy,
    // so the session still exists when the timer fires, even if the client has gone by then.
    if (admission.delay.count() > 0) {
        m_env.timer->schedule(admission.delay, [session] { session->open(); });
    } else {
        session->open();
    }
    return session.get();
}

}  // namespace deskhand::relay
