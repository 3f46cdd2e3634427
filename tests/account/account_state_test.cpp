// The account state against the local Relay service over TLS on loopback: restoring a stored
// session, the e-mail sign-in flow, registration, sign-out, authentication failures and the
// error texts of failed requests.
#include "core/account/account_state.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/account/session_backends.h"
#include "core/account/session_store.h"
#include "core/platform/scheduler.h"
#include "core/relay/auth_interceptor.h"
#include "core/relay/relay_channel.h"
#include "core/relay/rpc_result.h"
#include "core/relay/service_clients.h"
#include "tests/support/event_loop.h"
#include "tests/support/local_relay.h"

namespace {

using deskhand::AccountState;
using deskhand::MemorySessionBackend;
using deskhand::SessionStore;
using deskhand::Task;
using deskhand::testing::drainEvents;
using deskhand::testing::LocalRelay;
using deskhand::testing::runTask;
using deskhand::testing::waitUntil;

constexpr char kSignIn[] = "/veltra.auth.AuthService/SignIn";
constexpr char kRegister[] = "/veltra.auth.AuthService/Register";
constexpr char kSignInVerify[] = "/veltra.auth.AuthService/SignInVerify";
constexpr char kSignOut[] = "/veltra.auth.AuthService/SignOut";
constexpr char kAuthedHuman[] = "/veltra.auth.AuthService/AuthedHuman";
constexpr char kGetConfig[] = "/veltra.keypad.KeypadService/GetConfig";

constexpr char kNetworkError[] = "Network error. Please check your connection.";
constexpr char kAuthenticationFailed[] = "Authentication failed";

const int kDeskhand = veltra::auth::CLIENT_TYPE_DESKHAND;

// What a listener sees when it is called.
struct Seen {
    bool loading = false;
    std::optional<std::string> error;
    bool signedIn = false;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{loading=" << s.loading << " error=" << (s.error ? *s.error : "<none>")
              << " signedIn=" << s.signedIn << "}";
}

std::optional<std::string> metadataValue(
    const std::optional<std::multimap<std::string, std::string>>& metadata,
    const std::string& key) {
    if (!metadata)
        return std::nullopt;
    auto it = metadata->find(key);
    if (it == metadata->end())
        return std::nullopt;
    return it->second;
}

class AccountStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_relay = std::make_unique<LocalRelay>();
        deskhand::RelayChannel::instance().resetForTesting();
        deskhand::RelayChannel::instance().configure(m_relay->address());
        installBackend(std::make_unique<MemorySessionBackend>());
        m_state = std::make_unique<AccountState>();
        m_state->addListener([this] { m_seen.push_back(seenNow()); });
    }

    void TearDown() override {
        m_state.reset();
        // Let queued notices and the interceptor's store clearing finish before the next test
        // replaces the store's backend.
        drainEvents();
        m_relay.reset();
    }

    template <class Backend>
    Backend* installBackend(std::unique_ptr<Backend> backend) {
        Backend* raw = backend.get();
        store().setBackendForTesting(std::move(backend));
        runTask(store().open());
        m_backend = raw;
        return raw;
    }

    // With the relay down, every call with a time limit waits for a connection until the limit
    // runs out. Runs the task with the program's clock on a manual one that runs out each such
    // limit as soon as it is set. start makes the task (the clock is in place by then).
    template <class Start>
    auto runGivingUp(Start&& start) {
        deskhand::ManualScheduler clock;
        deskhand::Scheduler::setInstance(&clock);
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &tick, [&clock] { clock.runNext(); });
        tick.start(10);
        struct Restore {
            ~Restore() { deskhand::Scheduler::setInstance(nullptr); }
        } restore;
        return runTask(start());
    }

    SessionStore& store() { return SessionStore::instance(); }
    LocalRelay& relay() { return *m_relay; }
    AccountState& state() { return *m_state; }

    Seen seenNow() const {
        return Seen{m_state->isLoading(), m_state->errorText(), m_state->user().has_value()};
    }

    // A session the relay accepts, kept in the store as a previous run would have left it.
    std::string storeValidSession(const std::string& email) {
        relay().addAccount(email, "Stored User");
        const std::string token = relay().issueToken(email, kDeskhand);
        runTask(store().saveToken(token));
        runTask(store().saveEmail(email));
        return token;
    }

    // Initialises with a restorable session; the listener log starts empty afterwards.
    std::string signedInByRestore(const std::string& email) {
        const std::string token = storeValidSession(email);
        runTask(state().initialise());
        EXPECT_TRUE(state().user().has_value());
        m_seen.clear();
        return token;
    }

    // Asks for a code and returns the one the relay mailed.
    std::string mailedCode(const std::string& email) {
        EXPECT_TRUE(runTask(state().requestCode(email)));
        auto code = relay().mailboxCode(email);
        EXPECT_TRUE(code.has_value());
        return code.value_or("");
    }

    std::vector<std::string> operations() const {
        return static_cast<MemorySessionBackend*>(m_backend)->operations();
    }

    std::unique_ptr<LocalRelay> m_relay;
    std::unique_ptr<AccountState> m_state;
    deskhand::SessionBackend* m_backend = nullptr;
    std::vector<Seen> m_seen;
};

// ---- restoring the stored session -------------------------------------------------------

TEST_F(AccountStateTest, RestoresAStoredTokenTheRelayAccepts) {
    const std::string token = storeValidSession("ada@example.com");

    runTask(state().initialise());

    ASSERT_TRUE(state().user().has_value());
    EXPECT_EQ(state().user()->email(), "ada@example.com");
    EXPECT_EQ(state().user()->display_name(), "Stored User");
    EXPECT_EQ(state().sessionToken(), token);
    EXPECT_FALSE(state().errorText().has_value());
    EXPECT_EQ(m_seen, (std::vector<Seen>{{false, std::nullopt, true}}));
    EXPECT_EQ(metadataValue(relay().lastMetadata(kAuthedHuman), "authorization"), token);
    EXPECT_EQ(store().readToken(), token);
}

// How a restore ends for each kind of failure: out of reach keeps the stored session and the
// state goes offline; any other answer about the token clears it silently.
struct RestoreRow {
    const char* name;
    int code;  // 0: the relay is stopped (a real transport failure)
    bool kept;
};

class AccountStateRestoreTest : public AccountStateTest,
                                public ::testing::WithParamInterface<RestoreRow> {};

TEST_P(AccountStateRestoreTest, KeepsTheSessionOnlyWhenTheRelayCannotBeReached) {
    const RestoreRow& row = GetParam();
    const std::string token = storeValidSession("ada@example.com");
    if (row.code == 0) {
        relay().stop();
        runGivingUp([&] { return state().initialise(); });
    } else {
        relay().failNext(kAuthedHuman, row.code, "Relay trouble");
        runTask(state().initialise());
    }

    drainEvents();

    EXPECT_FALSE(state().user().has_value());
    EXPECT_FALSE(state().sessionToken().has_value());
    EXPECT_FALSE(state().errorText().has_value());
    EXPECT_EQ(state().isOffline(), row.kept);
    if (row.kept) {
        EXPECT_EQ(state().offlineErrorText(), kNetworkError);
        EXPECT_EQ(store().readToken(), token);
        EXPECT_EQ(m_backend->value("user_email"), "ada@example.com");
        // The gate learns of the offline state.
        EXPECT_EQ(m_seen, (std::vector<Seen>{{false, std::nullopt, false}}));
        // Nothing removed: only the writes that stored the session.
        EXPECT_EQ(operations(),
                  (std::vector<std::string>{"write session_token", "write user_email"}));
    } else {
        EXPECT_FALSE(state().offlineErrorText().has_value());
        EXPECT_FALSE(store().readToken().has_value());
        EXPECT_FALSE(m_backend->value("user_email").has_value());
        EXPECT_TRUE(m_seen.empty());
    }
}

const RestoreRow kRestoreRows[] = {
    {"relay_stopped", 0, true}, {"unavailable", 14, true}, {"deadline_exceeded", 4, true},
    {"internal", 13, false},    {"not_found", 5, false},   {"permission_denied", 7, false},
};

INSTANTIATE_TEST_SUITE_P(Table, AccountStateRestoreTest, ::testing::ValuesIn(kRestoreRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccountStateTest, OfflineSessionIsRestoredByALaterInitialiseOnceTheRelayIsBack) {
    const std::string token = storeValidSession("ada@example.com");
    relay().stop();
    runGivingUp([&] { return state().initialise(); });
    ASSERT_TRUE(state().isOffline());
    m_seen.clear();

    relay().restart();
    // The next run resets the channel's back-off and waits for its connection.
    runTask(state().initialise());
    ASSERT_TRUE(state().user().has_value());

    EXPECT_FALSE(state().isOffline());
    EXPECT_FALSE(state().offlineErrorText().has_value());
    EXPECT_EQ(state().sessionToken(), token);
    EXPECT_EQ(store().readToken(), token);
    ASSERT_FALSE(m_seen.empty());
    EXPECT_EQ(m_seen.back(), (Seen{false, std::nullopt, true}));
}

// The relay is gone long enough for gRPC's connect back-off to grow well past the moment it
// comes back (failed dials at about 0, 1, 2.6, 5.2 and 9.3 s); the restore made right after it
// is back reaches it with its first run, as the offline page's "Retry" does.
TEST_F(AccountStateTest, ARestoreRightAfterALongAbsenceOfTheRelayReachesItAtOnce) {
    const std::string token = storeValidSession("ada@example.com");
    relay().stop();
    // A call without a time limit fails at once and leaves the channel dialling with back-off.
    deskhand::KeypadServiceClient keypad;
    EXPECT_FALSE(runTask(keypad.GetConfig(veltra::keypad::GetConfigRequest())).ok());
    waitUntil([] { return false; }, std::chrono::seconds(8));
    relay().restart();

    QElapsedTimer elapsed;
    elapsed.start();
    runTask(state().initialise());
    const auto took = elapsed.elapsed();
    ASSERT_TRUE(state().user().has_value()) << state().offlineErrorText().value_or("");
    EXPECT_FALSE(state().isOffline());
    EXPECT_EQ(state().sessionToken(), token);
    RecordProperty("restore_after_absence_ms", static_cast<int>(took));
    std::printf("restore right after the relay came back: %lld ms\n", static_cast<long long>(took));
}

TEST_F(AccountStateTest, SignOutWhileOfflineForgetsTheKeptSession) {
    const std::string token = storeValidSession("ada@example.com");
    relay().failNext(kAuthedHuman, 14);
    runTask(state().initialise());
    ASSERT_TRUE(state().isOffline());
    m_seen.clear();

    runTask(state().signOut());

    // The session is ended on the relay too, now that it answers.
    EXPECT_EQ(metadataValue(relay().lastMetadata(kSignOut), "authorization"), token);
    EXPECT_FALSE(state().isOffline());
    EXPECT_FALSE(state().offlineErrorText().has_value());
    EXPECT_FALSE(store().readToken().has_value());
    EXPECT_FALSE(m_backend->value("user_email").has_value());
    EXPECT_EQ(m_seen, (std::vector<Seen>{{false, std::nullopt, false}}));
    // The relay no longer knows the token.
    runTask(store().saveToken(token));
    relay().clearFaults();
    runTask(state().initialise());
    EXPECT_FALSE(state().user().has_value());
    EXPECT_FALSE(state().isOffline());
}

TEST_F(AccountStateTest, RejectedTokenWhileOfflineEndsTheOfflineState) {
    storeValidSession("ada@example.com");
    relay().failNext(kAuthedHuman, 14);
    runTask(state().initialise());
    ASSERT_TRUE(state().isOffline());

    relay().failNext(kGetConfig, 16);
    deskhand::KeypadServiceClient keypad;
    runTask(keypad.GetConfig(veltra::keypad::GetConfigRequest()));

    ASSERT_TRUE(waitUntil([&] { return state().errorText().has_value(); }));
    EXPECT_FALSE(state().isOffline());
    EXPECT_FALSE(state().offlineErrorText().has_value());
    EXPECT_EQ(state().errorText(), kAuthenticationFailed);
    ASSERT_TRUE(waitUntil([&] { return !store().readToken().has_value(); }));
}

TEST_F(AccountStateTest, RestoreOfARejectedTokenClearsTheStoreAndShowsAuthenticationFailed) {
    // A token the relay never issued: it answers UNAUTHENTICATED by itself.
    runTask(store().saveToken("not-a-token"));
    runTask(store().saveEmail("ada@example.com"));

    runTask(state().initialise());
    ASSERT_TRUE(waitUntil([&] { return state().errorText().has_value(); }));

    EXPECT_EQ(state().errorText(), kAuthenticationFailed);
    EXPECT_FALSE(state().user().has_value());
    EXPECT_FALSE(state().sessionToken().has_value());
    EXPECT_FALSE(state().isLoading());
    EXPECT_FALSE(store().hasToken());
    EXPECT_FALSE(m_backend->value("user_email").has_value());
    // Only the notice announced a change; the failed restore itself did not.
    EXPECT_EQ(m_seen, (std::vector<Seen>{{false, kAuthenticationFailed, false}}));
}

TEST_F(AccountStateTest, NoStoredTokenOrAnEmptyOneMakesNoCall) {
    runTask(state().initialise());
    runTask(store().saveToken(""));
    runTask(state().initialise());
    drainEvents();

    EXPECT_FALSE(relay().lastMetadata(kAuthedHuman).has_value());
    EXPECT_FALSE(state().user().has_value());
    EXPECT_FALSE(state().isOffline());
    EXPECT_TRUE(m_seen.empty());
}

TEST_F(AccountStateTest, EmptyStoredTokenIsClearedSoTheNextSignInWorks) {
    runTask(store().saveToken(""));
    runTask(store().saveEmail("old@example.com"));
    relay().addAccount("ada@example.com", "Ada");

    runTask(state().initialise());

    EXPECT_FALSE(store().readToken().has_value());
    EXPECT_FALSE(m_backend->value("user_email").has_value());
    // The sign-in goes out without the empty token, so the mailed code is not wasted.
    const std::string code = mailedCode("ada@example.com");
    EXPECT_FALSE(metadataValue(relay().lastMetadata(kSignIn), "authorization").has_value());
    EXPECT_TRUE(runTask(state().verifyCode(code, "ada@example.com")));
    EXPECT_TRUE(state().user().has_value());
    EXPECT_FALSE(state().errorText().has_value());
}

TEST_F(AccountStateTest, InitialiseRunsAgainAfterAFailedRestoreAndSubscribesOnce) {
    storeValidSession("ada@example.com");
    relay().failNext(kAuthedHuman, 13);
    runTask(state().initialise());
    ASSERT_FALSE(state().user().has_value());
    ASSERT_FALSE(store().hasToken());

    // "Retry" with a usable session stored meanwhile.
    const std::string token = storeValidSession("bob@example.com");
    runTask(state().initialise());
    ASSERT_TRUE(state().user().has_value());
    EXPECT_EQ(state().user()->email(), "bob@example.com");
    EXPECT_EQ(state().sessionToken(), token);

    // A third run whose check is rejected: one notice, handled once despite three runs.
    relay().failNext(kAuthedHuman, 16);
    m_seen.clear();
    runTask(state().initialise());
    ASSERT_TRUE(waitUntil([&] { return state().errorText().has_value(); }));
    drainEvents();
    EXPECT_EQ(m_seen, (std::vector<Seen>{{false, kAuthenticationFailed, false}}));
    EXPECT_FALSE(state().sessionToken().has_value());
}

// ---- the sign-in flow -------------------------------------------------------------------

TEST_F(AccountStateTest, SignsInWithTheMailedCode) {
    relay().addAccount("ada@example.com", "Ada");
    runTask(state().initialise());

    EXPECT_TRUE(runTask(state().requestCode("ada@example.com")));
    EXPECT_EQ(m_seen,
              (std::vector<Seen>{{true, std::nullopt, false}, {false, std::nullopt, false}}));
    // SignIn carries no token of its own when nothing is stored.
    ASSERT_TRUE(relay().lastMetadata(kSignIn).has_value());
    EXPECT_FALSE(metadataValue(relay().lastMetadata(kSignIn), "authorization").has_value());
    const auto code = relay().mailboxCode("ada@example.com");
    ASSERT_TRUE(code.has_value());

    m_seen.clear();
    EXPECT_TRUE(runTask(state().verifyCode(*code, "ada@example.com")));

    // One notification at the start, one at the end.
    EXPECT_EQ(m_seen,
              (std::vector<Seen>{{true, std::nullopt, false}, {false, std::nullopt, true}}));
    ASSERT_TRUE(state().user().has_value());
    EXPECT_EQ(state().user()->email(), "ada@example.com");
    EXPECT_EQ(state().user()->display_name(), "Ada");
    ASSERT_TRUE(state().sessionToken().has_value());
    EXPECT_FALSE(state().sessionToken()->empty());
    // The new token was checked by presenting it itself, then kept: token first, then e-mail.
    EXPECT_EQ(metadataValue(relay().lastMetadata(kAuthedHuman), "authorization"),
              state().sessionToken());
    EXPECT_EQ(store().readToken(), state().sessionToken());
    EXPECT_EQ(m_backend->value("user_email"), "ada@example.com");
    EXPECT_EQ(operations(), (std::vector<std::string>{"write session_token", "write user_email"}));
}

TEST_F(AccountStateTest, RegistersThenSignsIn) {
    runTask(state().initialise());

    EXPECT_TRUE(runTask(state().registerAccount("new@example.com", "Newcomer")));
    EXPECT_EQ(m_seen,
              (std::vector<Seen>{{true, std::nullopt, false}, {false, std::nullopt, false}}));
    // Registering sends no code by itself.
    EXPECT_FALSE(relay().mailboxCode("new@example.com").has_value());

    const std::string code = mailedCode("new@example.com");
    EXPECT_TRUE(runTask(state().verifyCode(code, "new@example.com")));
    ASSERT_TRUE(state().user().has_value());
    EXPECT_EQ(state().user()->display_name(), "Newcomer");

    // The address is now taken.
    EXPECT_FALSE(runTask(state().registerAccount("new@example.com", "Again")));
    EXPECT_EQ(state().errorText(), "Email already registered. Try signing in instead.");
}

TEST_F(AccountStateTest, UnknownAddressGivesFalseWithoutText) {
    relay().addAccount("taken@example.com", "Taken");
    runTask(state().initialise());
    // An earlier error is cleared by the next request even when that one shows none.
    EXPECT_FALSE(runTask(state().registerAccount("taken@example.com", "A")));
    ASSERT_TRUE(state().errorText().has_value());
    m_seen.clear();

    EXPECT_FALSE(runTask(state().requestCode("nobody@example.com")));

    EXPECT_FALSE(state().errorText().has_value());
    EXPECT_FALSE(state().isLoading());
    EXPECT_EQ(m_seen,
              (std::vector<Seen>{{true, std::nullopt, false}, {false, std::nullopt, false}}));
    EXPECT_FALSE(relay().mailboxCode("nobody@example.com").has_value());
}

TEST_F(AccountStateTest, WrongCodeFromTheRelayIsRejected) {
    relay().addAccount("ada@example.com", "Ada");
    runTask(state().initialise());
    const std::string code = mailedCode("ada@example.com");

    EXPECT_FALSE(runTask(state().verifyCode(code + "9", "ada@example.com")));

    EXPECT_EQ(state().errorText(), "Invalid verification code. Please try again.");
    EXPECT_FALSE(state().user().has_value());
    EXPECT_FALSE(state().sessionToken().has_value());
    EXPECT_FALSE(store().hasToken());
    EXPECT_TRUE(operations().empty());
}

TEST_F(AccountStateTest, ExpiredCodeFromTheRelayAsksForANewOne) {
    relay().addAccount("ada@example.com", "Ada");
    runTask(state().initialise());
    const std::string code = mailedCode("ada@example.com");
    relay().advanceClock(std::chrono::minutes(11));

    EXPECT_FALSE(runTask(state().verifyCode(code, "ada@example.com")));

    EXPECT_EQ(state().errorText(), "Verification code expired. Please request a new one.");
    EXPECT_FALSE(state().user().has_value());
    EXPECT_TRUE(operations().empty());
}

// ---- error texts ------------------------------------------------------------------------

enum class Op { RequestCode, Register, VerifyCode };

struct ErrorRow {
    const char* name;
    Op op;
    const char* method;  // where the fault is injected
    int code;
    const char* message;  // empty: the error carries no message
    std::optional<std::string> expected;
};

class AccountStateErrorTextTest : public AccountStateTest,
                                  public ::testing::WithParamInterface<ErrorRow> {};

TEST_P(AccountStateErrorTextTest, FailedRequestShowsTheTextForItsStatus) {
    const ErrorRow& row = GetParam();
    const std::string email = std::string(row.name) + "@example.com";
    relay().addAccount(email, "Row");
    runTask(state().initialise());
    std::string code = "123456";
    if (row.op == Op::VerifyCode) {
        code = mailedCode(email);
    }
    m_seen.clear();
    relay().failNext(row.method, row.code, row.message);

    bool result = true;
    switch (row.op) {
        case Op::RequestCode:
            result = runTask(state().requestCode(email));
            break;
        case Op::Register:
            result = runTask(state().registerAccount(email, "Row"));
            break;
        case Op::VerifyCode:
            result = runTask(state().verifyCode(code, email));
            break;
    }

    EXPECT_FALSE(result);
    EXPECT_EQ(state().errorText(), row.expected);
    EXPECT_EQ(m_seen,
              (std::vector<Seen>{{true, std::nullopt, false}, {false, row.expected, false}}));
    EXPECT_FALSE(state().sessionToken().has_value());
    EXPECT_FALSE(store().hasToken());
    EXPECT_TRUE(operations().empty());
}

const ErrorRow kErrorRows[] = {
    {"code_not_found", Op::RequestCode, kSignIn, 5, "no such account", std::nullopt},
    {"code_invalid", Op::RequestCode, kSignIn, 3, "bad", "Invalid email, please try again."},
    {"code_message", Op::RequestCode, kSignIn, 8, "Too many codes today", "Too many codes today"},
    {"code_no_message", Op::RequestCode, kSignIn, 13, "", "Failed to send code. Please try again."},
    {"register_exists", Op::Register, kRegister, 6, "taken",
     "Email already registered. Try signing in instead."},
    {"register_message", Op::Register, kRegister, 3, "Display name too long",
     "Display name too long"},
    {"register_no_message", Op::Register, kRegister, 13, "",
     "Registration failed. Please try again."},
    {"verify_invalid", Op::VerifyCode, kSignInVerify, 3, "wrong",
     "Invalid verification code. Please try again."},
    {"verify_expired", Op::VerifyCode, kSignInVerify, 4, "old",
     "Verification code expired. Please request a new one."},
    {"verify_message", Op::VerifyCode, kSignInVerify, 9, "Too many attempts", "Too many attempts"},
    {"verify_no_message", Op::VerifyCode, kSignInVerify, 2, "",
     "Verification failed. Please try again."},
    // The table applies to whichever of the verification's calls failed.
    {"verify_check_invalid", Op::VerifyCode, kAuthedHuman, 3, "",
     "Invalid verification code. Please try again."},
    {"verify_check_message", Op::VerifyCode, kAuthedHuman, 8, "Relay is busy", "Relay is busy"},
    // Out of reach: gRPC's description of the transport failure tells a user nothing.
    {"code_unavailable", Op::RequestCode, kSignIn, 14, "failed to connect to all addresses",
     kNetworkError},
    {"register_unavailable", Op::Register, kRegister, 14, "failed to connect to all addresses",
     kNetworkError},
    {"verify_unavailable", Op::VerifyCode, kSignInVerify, 14, "", kNetworkError},
    {"verify_check_unavailable", Op::VerifyCode, kAuthedHuman, 14, "Relay is restarting",
     kNetworkError},
};

INSTANTIATE_TEST_SUITE_P(Table, AccountStateErrorTextTest, ::testing::ValuesIn(kErrorRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccountStateTest, RelayOutOfReachIsANetworkErrorForEveryRequest) {
    relay().addAccount("ada@example.com", "Ada");
    runTask(state().initialise());
    const std::string code = mailedCode("ada@example.com");
    relay().stop();

    EXPECT_FALSE(runGivingUp([&] { return state().requestCode("ada@example.com"); }));
    EXPECT_EQ(state().errorText(), kNetworkError);
    EXPECT_FALSE(runGivingUp([&] { return state().registerAccount("new@example.com", "New"); }));
    EXPECT_EQ(state().errorText(), kNetworkError);
    EXPECT_FALSE(runGivingUp([&] { return state().verifyCode(code, "ada@example.com"); }));
    EXPECT_EQ(state().errorText(), kNetworkError);
    EXPECT_FALSE(state().isLoading());
    EXPECT_FALSE(state().user().has_value());
}

TEST_F(AccountStateTest, RelayAddressWithNothingListeningIsANetworkError) {
    // A port that was free a moment ago: nothing answers there.
    const std::string address = relay().address();
    m_relay.reset();
    deskhand::RelayChannel::instance().resetForTesting();
    deskhand::RelayChannel::instance().configure(address);
    runTask(state().initialise());

    EXPECT_FALSE(runGivingUp([&] { return state().requestCode("ada@example.com"); }));

    EXPECT_EQ(state().errorText(), kNetworkError);
    m_relay = std::make_unique<LocalRelay>();
}

TEST_F(AccountStateTest, RequestsBeforeInitialiseFailAsNetworkErrors) {
    EXPECT_FALSE(runTask(state().requestCode("ada@example.com")));
    EXPECT_EQ(state().errorText(), kNetworkError);
    EXPECT_FALSE(runTask(state().registerAccount("ada@example.com", "Ada")));
    EXPECT_EQ(state().errorText(), kNetworkError);
    EXPECT_FALSE(runTask(state().verifyCode("123456", "ada@example.com")));
    EXPECT_EQ(state().errorText(), kNetworkError);
    EXPECT_FALSE(state().isLoading());
    EXPECT_EQ(m_seen.size(), 6u);
}

// A preferences store that breaks down when asked to keep the e-mail.
class BrokenEmailBackend : public deskhand::SessionBackend {
public:
    Task<bool> load() override { co_return true; }
    std::optional<std::string> value(const std::string& key) const override {
        auto it = m_values.find(key);
        if (it == m_values.end())
            return std::nullopt;
        return it->second;
    }
    Task<bool> write(const std::string& key, const std::string& value) override {
        if (key == "user_email")
            throw std::runtime_error("preferences store unavailable");
        m_values[key] = value;
        co_return true;
    }
    Task<bool> remove(const std::string& key) override {
        m_values.erase(key);
        co_return true;
    }

private:
    std::map<std::string, std::string> m_values;
};

TEST_F(AccountStateTest, StoreFailingDuringVerificationIsANetworkErrorAndKeepsNoSession) {
    installBackend(std::make_unique<BrokenEmailBackend>());
    relay().addAccount("ada@example.com", "Ada");
    runTask(state().initialise());
    const std::string code = mailedCode("ada@example.com");
    m_seen.clear();

    EXPECT_FALSE(runTask(state().verifyCode(code, "ada@example.com")));

    EXPECT_EQ(state().errorText(), kNetworkError);
    EXPECT_FALSE(state().user().has_value());
    EXPECT_FALSE(state().sessionToken().has_value());
    // The token written before the failure is not left behind.
    EXPECT_FALSE(store().readToken().has_value());
    EXPECT_EQ(m_seen,
              (std::vector<Seen>{{true, std::nullopt, false}, {false, kNetworkError, false}}));
}

// ---- sign-out, clearError and authentication failures ----------------------------------

TEST_F(AccountStateTest, SignOutEndsTheSessionOnTheRelayAndLocally) {
    const std::string token = signedInByRestore("ada@example.com");

    runTask(state().signOut());

    EXPECT_EQ(metadataValue(relay().lastMetadata(kSignOut), "authorization"), token);
    EXPECT_FALSE(state().user().has_value());
    EXPECT_FALSE(state().sessionToken().has_value());
    EXPECT_FALSE(store().hasToken());
    EXPECT_FALSE(m_backend->value("user_email").has_value());
    EXPECT_EQ(m_seen, (std::vector<Seen>{{false, std::nullopt, false}}));
}

TEST_F(AccountStateTest, SignOutWithTheRelayDownStillClearsEverything) {
    signedInByRestore("ada@example.com");
    relay().stop();

    runGivingUp([&] { return state().signOut(); });

    EXPECT_FALSE(state().user().has_value());
    EXPECT_FALSE(state().sessionToken().has_value());
    EXPECT_FALSE(state().errorText().has_value());
    EXPECT_FALSE(store().hasToken());
    EXPECT_FALSE(m_backend->value("user_email").has_value());
    EXPECT_EQ(m_seen, (std::vector<Seen>{{false, std::nullopt, false}}));
}

TEST_F(AccountStateTest, SignOutWithoutSessionClearsTheStoreWithoutACall) {
    runTask(state().initialise());
    EXPECT_FALSE(runTask(state().requestCode("nobody@example.com")));
    m_seen.clear();

    runTask(state().signOut());

    EXPECT_FALSE(relay().lastMetadata(kSignOut).has_value());
    EXPECT_EQ(operations(),
              (std::vector<std::string>{"remove session_token", "remove user_email"}));
    EXPECT_EQ(m_seen, (std::vector<Seen>{{false, std::nullopt, false}}));
}

TEST_F(AccountStateTest, SignOutOfATokenTheRelayAlreadyRejectsLeavesNoError) {
    const std::string token = signedInByRestore("ada@example.com");
    std::vector<std::string> notices;
    auto watch = deskhand::AuthFailureNotices::stream().subscribe(
        [&](const std::string& text) { notices.push_back(text); });
    // The session ends on the relay behind the program's back (signed out elsewhere).
    deskhand::AuthServiceClient elsewhere;
    ASSERT_TRUE(runTask(elsewhere.SignOut(veltra::auth::SignOutRequest())).ok());
    notices.clear();

    runTask(state().signOut());
    drainEvents();

    EXPECT_EQ(metadataValue(relay().lastMetadata(kSignOut), "authorization"), token);
    EXPECT_FALSE(state().errorText().has_value());
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(m_seen, (std::vector<Seen>{{false, std::nullopt, false}}));
    EXPECT_FALSE(store().readToken().has_value());
}

TEST_F(AccountStateTest, ClearErrorRemovesTheTextAndNotifies) {
    runTask(state().initialise());
    EXPECT_FALSE(runTask(state().verifyCode("000", "nobody@example.com")));
    ASSERT_TRUE(state().errorText().has_value());
    m_seen.clear();

    state().clearError();

    EXPECT_FALSE(state().errorText().has_value());
    EXPECT_EQ(m_seen, (std::vector<Seen>{{false, std::nullopt, false}}));
}

TEST_F(AccountStateTest, AnotherCallRejectedAsUnauthenticatedSignsOut) {
    signedInByRestore("ada@example.com");
    // Another part of the program (the keypad configuration) finds the token rejected.
    relay().failNext(kGetConfig, 16);
    deskhand::KeypadServiceClient keypad;
    const auto result = runTask(keypad.GetConfig(veltra::keypad::GetConfigRequest()));
    ASSERT_FALSE(result.ok());

    ASSERT_TRUE(waitUntil([&] { return !state().user().has_value(); }));
    EXPECT_FALSE(state().sessionToken().has_value());
    EXPECT_EQ(state().errorText(), kAuthenticationFailed);
    EXPECT_EQ(m_seen, (std::vector<Seen>{{false, kAuthenticationFailed, false}}));
    ASSERT_TRUE(waitUntil([&] { return !store().hasToken(); }));
}

// The Relay service ends the session's streams as "unauthenticated" when it handles the
// sign-out; those echoes, during the sign-out or delivered after it, leave no error behind.
TEST_F(AccountStateTest, RejectionsOfTheSessionBeingSignedOutShowNoError) {
    signedInByRestore("ada@example.com");
    m_seen.clear();
    relay().delay(kSignOut, std::chrono::milliseconds(200));
    auto signingOut = state().signOut();
    deskhand::KeypadServiceClient keypad;
    // During the sign-out: another call of the old session is rejected.
    relay().failNext(kGetConfig, 16);
    ASSERT_FALSE(runTask(keypad.GetConfig(veltra::keypad::GetConfigRequest())).ok());
    runTask(std::move(signingOut));
    // After it: a late rejection (no token any more) reaches the account state too.
    ASSERT_FALSE(runTask(keypad.GetConfig(veltra::keypad::GetConfigRequest())).ok());
    drainEvents();

    EXPECT_FALSE(state().user().has_value());
    EXPECT_FALSE(state().errorText().has_value());
    EXPECT_EQ(m_seen, (std::vector<Seen>{{false, std::nullopt, false}}));
    // The next request is watched again.
    relay().failNext(kSignIn, 16);
    EXPECT_FALSE(runTask(state().requestCode("ada@example.com")));
    ASSERT_TRUE(waitUntil([&] { return state().errorText() == kAuthenticationFailed; }));
}

TEST_F(AccountStateTest, DestroyedStateIgnoresLaterNotices) {
    runTask(state().initialise());
    m_state.reset();
    relay().failNext(kGetConfig, 16);
    deskhand::KeypadServiceClient keypad;
    runTask(keypad.GetConfig(veltra::keypad::GetConfigRequest()));
    drainEvents();
    // Reaching this point without a use-after-free (the sanitizers watch) is the check.
    EXPECT_FALSE(deskhand::AuthFailureNotices::stream().hasListeners());
}

TEST_F(AccountStateTest, RequestOutlivingTheStateEndsQuietly) {
    relay().addAccount("ada@example.com", "Ada");
    runTask(state().initialise());
    relay().delay(kSignIn, std::chrono::milliseconds(200));
    auto pending = state().requestCode("ada@example.com");
    ASSERT_TRUE(state().isLoading());

    m_state.reset();

    // The call still completes; the task finds its owner gone and touches nothing of it (the
    // sanitizers would report a use after free).
    EXPECT_FALSE(runTask(std::move(pending)));
    EXPECT_TRUE(relay().mailboxCode("ada@example.com").has_value());
}

// ---- time limits --------------------------------------------------------------------------
//
// The relay holds the reply of one method for an hour; the program's clock is a ManualScheduler,
// so the tests move time instead of waiting. Each checks the lower bound (nothing gives up a
// millisecond early) and that the call does give up at its limit.

class AccountStateTimeLimitTest : public AccountStateTest {
protected:
    void SetUp() override {
        AccountStateTest::SetUp();
        deskhand::Scheduler::setInstance(&m_clock);
    }
    void TearDown() override {
        AccountStateTest::TearDown();
        deskhand::Scheduler::setInstance(nullptr);
    }

    // Holds the replies of method, and runs the task until the relay has the call.
    void holdReplies(const char* method) { relay().delay(method, std::chrono::hours(1)); }
    void waitForCall(const char* method) {
        ASSERT_TRUE(waitUntil([&] { return relay().lastMetadata(method).has_value(); }));
        drainEvents();
    }
    // Moves the clock to just before limit, checks the task still waits, then to the limit and
    // waits for the task to end. False when it never ends (the caller stops there).
    template <class T>
    bool givesUpAt(Task<T>& task, std::chrono::milliseconds limit) {
        m_clock.advance(limit - std::chrono::milliseconds(1));
        drainEvents();
        EXPECT_FALSE(task.isReady()) << "gave up before " << limit.count() << " ms";
        m_clock.advance(std::chrono::milliseconds(1));
        return waitUntil([&] { return task.isReady(); }, std::chrono::seconds(10));
    }

    deskhand::ManualScheduler m_clock;
};

TEST_F(AccountStateTimeLimitTest, RestoreWithoutAnswerGivesUpAfter15SecondsAndKeepsTheSession) {
    const std::string token = storeValidSession("ada@example.com");
    holdReplies(kAuthedHuman);

    auto task = state().initialise();
    waitForCall(kAuthedHuman);
    ASSERT_TRUE(givesUpAt(task, std::chrono::seconds(15)));
    runTask(std::move(task));

    EXPECT_TRUE(state().isOffline());
    EXPECT_EQ(state().offlineErrorText(), "The Relay service did not answer in time.");
    EXPECT_FALSE(state().user().has_value());
    EXPECT_EQ(store().readToken(), token);
}

struct TimeLimitRow {
    const char* name;
    Op op;
    const char* method;  // the call whose reply never comes
};

class AccountStateSignInTimeLimitTest : public AccountStateTimeLimitTest,
                                        public ::testing::WithParamInterface<TimeLimitRow> {};

TEST_P(AccountStateSignInTimeLimitTest, SignInCallWithoutAnswerGivesUpAfter30Seconds) {
    const TimeLimitRow& row = GetParam();
    relay().addAccount("ada@example.com", "Ada");
    runTask(state().initialise());
    const std::string code = row.op == Op::VerifyCode ? mailedCode("ada@example.com") : "";
    holdReplies(row.method);

    Task<bool> task = row.op == Op::RequestCode ? state().requestCode("ada@example.com")
                      : row.op == Op::Register  ? state().registerAccount("new@example.com", "N")
                                                : state().verifyCode(code, "ada@example.com");
    waitForCall(row.method);
    ASSERT_TRUE(givesUpAt(task, std::chrono::seconds(30)));

    EXPECT_FALSE(runTask(std::move(task)));
    // Not "Verification code expired": the relay never said so.
    EXPECT_EQ(state().errorText(), kNetworkError);
    EXPECT_FALSE(state().isLoading());
    EXPECT_FALSE(state().user().has_value());
    EXPECT_FALSE(store().readToken().has_value());
}

const TimeLimitRow kTimeLimitRows[] = {
    {"request_code", Op::RequestCode, kSignIn},
    {"register", Op::Register, kRegister},
    {"verify", Op::VerifyCode, kSignInVerify},
    {"verify_check", Op::VerifyCode, kAuthedHuman},
};

INSTANTIATE_TEST_SUITE_P(Table, AccountStateSignInTimeLimitTest,
                         ::testing::ValuesIn(kTimeLimitRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccountStateTimeLimitTest, SignOutWithoutAnswerForgetsTheSessionAfter5Seconds) {
    signedInByRestore("ada@example.com");
    holdReplies(kSignOut);

    auto task = state().signOut();
    waitForCall(kSignOut);
    m_clock.advance(std::chrono::milliseconds(4999));
    drainEvents();
    EXPECT_FALSE(task.isReady());
    EXPECT_TRUE(state().user().has_value());
    EXPECT_TRUE(store().hasToken());
    m_clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return task.isReady(); }, std::chrono::seconds(10)));
    runTask(std::move(task));

    EXPECT_FALSE(state().user().has_value());
    EXPECT_FALSE(state().sessionToken().has_value());
    EXPECT_FALSE(state().errorText().has_value());
    EXPECT_FALSE(store().readToken().has_value());
    EXPECT_EQ(m_seen, (std::vector<Seen>{{false, std::nullopt, false}}));
}

}  // namespace
