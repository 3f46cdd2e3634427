// The Relay channel holder: target, arguments, lazy connection and the 3000 s lifetime rule.
#include <grpc/grpc.h>
#include <gtest/gtest.h>

#include "core/platform/scheduler.h"
#include "tests/relay/relay_test_support.h"

namespace deskhand {
namespace {

using namespace deskhand::testing;
using namespace std::chrono_literals;

TEST(RelayChannelTarget, PortDefaultsTo443UnlessTheHostCarriesOne) {
    const struct {
        std::string host;
        std::string target;
    } cases[] = {
        {"relay.talvo.app", "relay.talvo.app:443"},
        {"localhost:50051", "localhost:50051"},
        {"10.0.0.7", "10.0.0.7:443"},
        {"[::1]", "[::1]:443"},
        {"[::1]:8443", "[::1]:8443"},
        {"::1", "[::1]:443"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RelayChannel::targetForHost(c.host), c.target) << c.host;
}

TEST(RelayChannelArguments, IdleTimeoutBackoffAndKeepalivePingsWhileACallIsOpen) {
    grpc_channel_args raw{};
    auto args = RelayChannel::channelArguments();
    args.SetChannelArgs(&raw);
    std::map<std::string, int> ints;
    for (size_t i = 0; i < raw.num_args; ++i) {
        if (raw.args[i].type == GRPC_ARG_INTEGER)
            ints[raw.args[i].key] = raw.args[i].value.integer;
    }
    EXPECT_EQ(ints[GRPC_ARG_CLIENT_IDLE_TIMEOUT_MS], 300'000);
    EXPECT_EQ(ints[GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS], 1'000);
    EXPECT_EQ(ints[GRPC_ARG_MAX_RECONNECT_BACKOFF_MS], 120'000);
    EXPECT_EQ(ints[GRPC_ARG_KEEPALIVE_TIMEOUT_MS], 20'000);
    EXPECT_EQ(ints[GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS], 0);
    EXPECT_EQ(ints[GRPC_ARG_KEEPALIVE_TIME_MS], 30'000);
    EXPECT_EQ(ints[GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA], 0) << "pings never wait for data";
    EXPECT_EQ(ints[GRPC_ARG_HTTP2_MIN_SENT_PING_INTERVAL_WITHOUT_DATA_MS], 30'000);
    // The user agent is the library's own identification.
    for (size_t i = 0; i < raw.num_args; ++i) {
        if (std::string(raw.args[i].key) == GRPC_ARG_PRIMARY_USER_AGENT_STRING) {
            ASSERT_EQ(raw.args[i].type, GRPC_ARG_STRING);
            EXPECT_EQ(std::string(raw.args[i].value.string).rfind("grpc-c++/", 0), 0u);
        }
    }
}

struct ChannelTest : ::testing::Test, RelayFixture {
    ManualScheduler clock;
    KeypadServiceClient keypad;

    void SetUp() override {
        Scheduler::setInstance(&clock);
        storeSession({{"session_token",
                       relay->issueToken("me@example.com", veltra::auth::CLIENT_TYPE_DESKHAND)}});
    }
    void TearDown() override { Scheduler::setInstance(nullptr); }

    bool call() { return runTask(keypad.GetConfig(veltra::keypad::GetConfigRequest())).ok(); }
};

TEST_F(ChannelTest, ConfiguredOnceAndConnectedOnlyByTheFirstCall) {
    auto& holder = RelayChannel::instance();
    EXPECT_TRUE(holder.isConfigured());
    holder.configure("elsewhere.example");
    EXPECT_EQ(holder.target(), relay->address()) << "the channel is written once";
    EXPECT_EQ(holder.channelsCreated(), 1);
    auto channel = holder.channel();
    EXPECT_EQ(channel->GetState(false), GRPC_CHANNEL_IDLE);
    EXPECT_TRUE(call());
    EXPECT_EQ(channel->GetState(false), GRPC_CHANNEL_READY);
    EXPECT_EQ(holder.channel(), channel);
    EXPECT_EQ(holder.channelsCreated(), 1);
}

TEST_F(ChannelTest, AConnectionOlderThan3000SecondsIsReplacedBeforeTheNextCall) {
    auto& holder = RelayChannel::instance();
    ASSERT_TRUE(call());
    const auto first = holder.channel();
    ASSERT_EQ(first->GetState(false), GRPC_CHANNEL_READY);

    // A stream in flight on the first connection.
    MessengerServiceClient messenger;
    TestStream stream;
    ASSERT_TRUE(stream.start(messenger, CallOptions{{{"hostname", "my-mac"}}}));
    ASSERT_TRUE(waitUntil([&] { return relay->openStreamCount() == 1; }));

    clock.advance(2999s);
    ASSERT_TRUE(call());
    EXPECT_EQ(holder.channel(), first) << "not yet 3000 s old";
    EXPECT_EQ(holder.channelsCreated(), 1);

    clock.advance(2s);
    const auto fresh = holder.channel();
    EXPECT_NE(fresh, first);
    EXPECT_EQ(holder.channelsCreated(), 2);
    EXPECT_EQ(fresh->GetState(false), GRPC_CHANNEL_IDLE) << "a new connection, not a shared one";
    ASSERT_TRUE(call());
    EXPECT_EQ(fresh->GetState(false), GRPC_CHANNEL_READY);
    EXPECT_EQ(holder.channel(), fresh);

    // The call in flight on the old connection goes on.
    drainEvents();
    EXPECT_FALSE(stream.done.load());
    EXPECT_EQ(relay->openStreamCount(), 1);
    stream.cancel();
    ASSERT_TRUE(waitUntil([&] { return stream.done.load(); }));

    // The fresh connection's age counts from its own start.
    clock.advance(2999s);
    ASSERT_TRUE(call());
    EXPECT_EQ(holder.channelsCreated(), 2);
}

// Counted where it matters: the relay sees a second TCP connection only after the refresh.
TEST_F(ChannelTest, TheRefreshOpensANewConnectionAtTheRelayJustAfter3000Seconds) {
    auto& holder = RelayChannel::instance();
    ASSERT_TRUE(call());
    ASSERT_EQ(relay->connectionCount(), 1);

    clock.advance(3000s);
    ASSERT_TRUE(call());
    EXPECT_EQ(holder.channelsCreated(), 1) << "exactly 3000 s is not older than 3000 s";
    EXPECT_EQ(relay->connectionCount(), 1);

    clock.advance(1ms);
    ASSERT_TRUE(call());
    EXPECT_EQ(holder.channelsCreated(), 2);
    EXPECT_EQ(relay->connectionCount(), 2) << "the call went over a fresh connection";
}

TEST_F(ChannelTest, AChannelWithoutAConnectionIsNeverReplaced) {
    auto& holder = RelayChannel::instance();
    clock.advance(4000s);
    ASSERT_TRUE(call()) << "the first call opens the connection";
    EXPECT_EQ(holder.channelsCreated(), 1);
    clock.advance(2000s);
    ASSERT_TRUE(call());
    EXPECT_EQ(holder.channelsCreated(), 1);
}

}  // namespace
}  // namespace deskhand
