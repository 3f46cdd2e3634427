// The service clients and AuthInterceptor against the local Relay service over TLS.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include "core/platform/logs.h"
#include "tests/relay/relay_test_support.h"

namespace deskhand {
namespace {

using namespace deskhand::testing;
using veltra::auth::CLIENT_TYPE_DESKHAND;

struct ClientTest : ::testing::Test, RelayFixture {
    consolelog::Capture console;
    AuthServiceClient auth;
    KeypadServiceClient keypad;

    RpcResult<veltra::keypad::SaveConfigResponse> saveConfig(const std::string& yaml) {
        veltra::keypad::SaveConfigRequest request;
        request.set_yaml_config(yaml);
        return runTask(keypad.SaveConfig(request));
    }
};

TEST_F(ClientTest, AuthorizationCarriesTheStoredTokenAndOnlyThat) {
    const std::string valid = relay->issueToken("me@example.com", CLIENT_TYPE_DESKHAND);
    const struct {
        const char* name;
        std::optional<std::string> stored;
        std::optional<std::string> callers;
        std::string method;
        std::optional<std::string> expected;
        const char* callerKey = "authorization";
    } cases[] = {
        {"no token: no entry", std::nullopt, std::nullopt, kSignIn, std::nullopt},
        {"stored token, bare", valid, std::nullopt, kGetConfig, valid},
        {"stored token wins over the caller's", valid, std::string("caller-token"), kGetConfig,
         valid},
        {"stored token wins over the caller's, whatever its case", valid,
         std::string("caller-token"), kAuthedHuman, valid, "Authorization"},
        {"caller's token when none is stored", std::nullopt, valid, kAuthedHuman, valid},
        {"empty stored token is sent empty", std::string(""), std::nullopt, kGetConfig,
         std::string("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> session;
        if (c.stored)
            session["session_token"] = *c.stored;
        storeSession(session);
        CallOptions options;
        if (c.callers)
            options.metadata[c.callerKey] = *c.callers;
        if (c.method == kSignIn) {
            veltra::auth::SignInRequest request;
            request.set_email("me@example.com");
            request.set_client_type(CLIENT_TYPE_DESKHAND);
            runTask(auth.SignIn(request, options));
        } else if (c.method == kGetConfig) {
            runTask(keypad.GetConfig(veltra::keypad::GetConfigRequest(), options));
        } else {
            const auto result =
                runTask(auth.AuthedHuman(veltra::auth::AuthedHumanRequest(), options));
            ASSERT_TRUE(result.ok()) << result.error().code;
            EXPECT_EQ(result.value().authed_human().email(), "me@example.com");
        }
        ASSERT_TRUE(relay->lastMetadata(c.method).has_value());
        EXPECT_EQ(received(c.method, "authorization"), c.expected);
        EXPECT_LE(receivedCount(c.method, "authorization"), 1u);
    }
}

TEST_F(ClientTest, CallersMetadataGoesOutAlongsideTheToken) {
    const std::string token = relay->issueToken("me@example.com", CLIENT_TYPE_DESKHAND);
    storeSession({{"session_token", token}});
    KeypadServiceClient withDefaults(
        CallOptions{{{"x-default", "d"}, {"x-shared", "from-default"}}});
    CallOptions options{{{"X-Shared", "from-caller"}, {"x-caller", "c"}}};
    const auto result =
        runTask(withDefaults.GetConfig(veltra::keypad::GetConfigRequest(), options));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(received(kGetConfig, "x-default"), std::optional<std::string>("d"));
    EXPECT_EQ(received(kGetConfig, "x-caller"), std::optional<std::string>("c"));
    EXPECT_EQ(received(kGetConfig, "authorization"), std::optional<std::string>(token));
    // Keys are sent in lower case; the caller's entry replaces the default one.
    EXPECT_EQ(received(kGetConfig, "x-shared"), std::optional<std::string>("from-caller"));
    EXPECT_EQ(receivedCount(kGetConfig, "x-shared"), 1u);
}

TEST_F(ClientTest, MetadataGRpcCannotSendFailsTheCallWithoutSendingIt) {
    CallOptions options{{{"bad key", "v"}}};
    const auto result = runTask(keypad.GetConfig(veltra::keypad::GetConfigRequest(), options));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, rpccode::kInternal);
    EXPECT_FALSE(relay->lastMetadata(kGetConfig).has_value());
}

TEST_F(ClientTest, ResultsReachTheCallerOnTheMainThread) {
    const std::string token = relay->issueToken("me@example.com", CLIENT_TYPE_DESKHAND);
    storeSession({{"session_token", token}});
    veltra::keypad::SaveConfigRequest save;
    save.set_yaml_config("keys: []\n");
    auto check =
        [](KeypadServiceClient& client,
           veltra::keypad::SaveConfigRequest request) -> Task<std::pair<bool, std::string>> {
        const auto saved = co_await client.SaveConfig(request);
        const bool onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        const auto loaded = co_await client.GetConfig(veltra::keypad::GetConfigRequest());
        co_return std::make_pair(
            saved.ok() && onMain &&
                QThread::currentThread() == QCoreApplication::instance()->thread(),
            loaded.ok() ? loaded.value().yaml_config() : std::string());
    };
    const auto [onMain, yaml] = runTask(check(keypad, save));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(yaml, "keys: []\n");
}

TEST_F(ClientTest, UnauthenticatedSaveConfigPublishesOnceAndClearsTheSession) {
    const std::string token = relay->issueToken("me@example.com", CLIENT_TYPE_DESKHAND);
    storeSession({{"session_token", token}, {"user_email", "me@example.com"}});
    relay->failNext(kSaveConfig, rpccode::kUnauthenticated, "session expired");
    backend->hold();  // the clearing must not be waited for

    const auto result = saveConfig("a: 1\n");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, rpccode::kUnauthenticated);
    EXPECT_EQ(result.error().message, std::optional<std::string>("session expired"));
    // The caller has its error while the removal is still pending.
    EXPECT_EQ(backend->waitingCount(), 1u);
    EXPECT_FALSE(SessionStore::instance().hasToken());
    EXPECT_EQ(console.countStartingWith(AuthInterceptor::kUnauthenticatedLogLine), 1);

    backend->release();
    ASSERT_TRUE(waitUntil([&] { return backend->persisted().empty() && !notices.empty(); }));
    drainEvents();
    EXPECT_EQ(notices, (std::vector<std::string>{"Authentication failed"}));
    EXPECT_EQ(backend->operations(),
              (std::vector<std::string>{"remove session_token", "remove user_email"}));
}

TEST_F(ClientTest, UnavailableSaveConfigLeavesEverythingAlone) {
    const std::string token = relay->issueToken("me@example.com", CLIENT_TYPE_DESKHAND);
    storeSession({{"session_token", token}, {"user_email", "me@example.com"}});
    relay->failNext(kSaveConfig, rpccode::kUnavailable, "try later");
    const auto result = saveConfig("a: 1\n");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, rpccode::kUnavailable);
    drainEvents();
    EXPECT_TRUE(notices.empty());
    EXPECT_TRUE(backend->operations().empty());
    EXPECT_EQ(SessionStore::instance().readToken(), std::optional<std::string>(token));
    EXPECT_EQ(console.countStartingWith(AuthInterceptor::kUnauthenticatedLogLine), 0);
    // And the next call goes through.
    EXPECT_TRUE(saveConfig("a: 2\n").ok());
}

TEST_F(ClientTest, EachUnauthenticatedCallPublishesItsOwnNotice) {
    storeSession({{"session_token", "not-a-valid-token"}});
    // The relay itself rejects the unknown token, then the forced fault rejects the second.
    relay->failAlways(kSaveConfig, rpccode::kUnauthenticated);
    const auto first = runTask(keypad.GetConfig(veltra::keypad::GetConfigRequest()));
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().code, rpccode::kUnauthenticated);
    const auto second = saveConfig("b: 1\n");
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().code, rpccode::kUnauthenticated);
    ASSERT_TRUE(waitUntil([&] { return notices.size() >= 2; }));
    drainEvents();
    EXPECT_EQ(notices.size(), 2u);
    EXPECT_EQ(console.countStartingWith(AuthInterceptor::kUnauthenticatedLogLine), 2);
}

TEST_F(ClientTest, TransportFailuresArriveAsRpcErrorsWithoutNotices) {
    storeSession({{"session_token", "t"}});
    relay->stop();
    const auto result = saveConfig("c: 1\n");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, rpccode::kUnavailable);
    drainEvents();
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(SessionStore::instance().readToken(), std::optional<std::string>("t"));
}

TEST_F(ClientTest, TheStreamCarriesTheMetadataButNeverPublishes) {
    const std::string token = relay->issueToken("me@example.com", CLIENT_TYPE_DESKHAND);
    const struct {
        const char* name;
        std::string stored;
        bool relayFails;  // else the relay rejects the token itself
    } cases[] = {
        {"stream failed by the relay with UNAUTHENTICATED", token, true},
        {"stream opened with an unknown token", "unknown-token", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storeSession({{"session_token", c.stored}, {"user_email", "me@example.com"}});
        notices.clear();
        MessengerServiceClient messenger;
        TestStream stream;
        ASSERT_TRUE(stream.start(messenger, CallOptions{{{"hostname", "my-mac"}}}));
        if (c.relayFails) {
            ASSERT_TRUE(waitUntil([&] { return relay->openStreamCount() == 1; }));
            relay->failStreams(rpccode::kUnauthenticated, "go away");
        }
        ASSERT_TRUE(waitUntil([&] { return stream.done.load(); }));
        EXPECT_EQ(stream.code.load(), rpccode::kUnauthenticated);
        EXPECT_EQ(received(kStream, "authorization"), std::optional<std::string>(c.stored));
        EXPECT_EQ(received(kStream, "hostname"), std::optional<std::string>("my-mac"));
        drainEvents();
        EXPECT_TRUE(notices.empty());
        EXPECT_TRUE(backend->operations().empty()) << "the stream never clears the session";
        EXPECT_EQ(console.countStartingWith(AuthInterceptor::kUnauthenticatedLogLine), 0);
        ASSERT_TRUE(waitUntil([&] { return relay->openStreamCount() == 0; }));
    }
}

TEST_F(ClientTest, ConstructingClientsOpensNothing) {
    RelayChannel::instance().resetForTesting();
    RelayChannel::instance().configure(relay->address());
    {
        AuthServiceClient a;
        KeypadServiceClient k;
        MessengerServiceClient m;
        drainEvents();
    }
    EXPECT_EQ(RelayChannel::instance().channel()->GetState(false), GRPC_CHANNEL_IDLE);
    EXPECT_FALSE(relay->lastMetadata(kSignIn).has_value());
    EXPECT_EQ(relay->openStreamCount(), 0);
}

}  // namespace
}  // namespace deskhand
