// MessengerConnection coming back by itself: system events (the network reachable again, a
// wake from sleep) in each state of the connection, the retry every 60 s after giving up, and a
// relay that is gone for a while, against the local Relay service over TLS on loopback.
#include <gmock/gmock.h>

#include "core/relay/service_clients.h"
#include "tests/messenger/messenger_fixture.h"

namespace deskhand::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kMaxLine = "Max reconnection attempts reached. Manual reconnection required.";

class ReconnectTest : public MessengerTest, public ::testing::WithParamInterface<SystemEvent> {
public:
    // Fails every stream and drives the three reconnect timers until the connection gives up.
    void giveUp() {
        relay().failAlways(kStreamMethod, 14, "relay unavailable");
        connection().connect();
        for (auto delay : {2s, 4s, 6s}) {
            ASSERT_TRUE(waitUntil([&] { return m_clock.pendingCount() == 1; }));
            ASSERT_THAT(pendingTimers(), ElementsAre(delay));
            m_clock.advance(delay);
        }
        ASSERT_TRUE(waitUntil([&] { return connection().hasGivenUp(); }));
        ASSERT_TRUE(m_log.contains(kMaxLine));
    }
};

TEST_P(ReconnectTest, AfterGivingUpAnEventConnectsAtOnceWithAFreshCounter) {
    giveUp();
    ASSERT_EQ(connection().attemptCount(), 3);
    relay().clearFaults();
    m_log.clear();
    m_systemEvents.publish(GetParam());
    ASSERT_TRUE(waitUntil([&] { return connection().isConnected(); }));
    EXPECT_TRUE(m_log.contains(std::string("Reconnecting to gRPC server now: ") +
                               describeSystemEvent(GetParam())));
    EXPECT_EQ(connection().attemptCount(), 0);
    EXPECT_FALSE(connection().hasGivenUp());
    EXPECT_EQ(connection().errorMessage(), std::nullopt);
    EXPECT_THAT(pendingTimers(), ElementsAre(15000ms)) << "the heartbeat, no retry timer";
}

TEST_P(ReconnectTest, AfterGivingUpTheFreshCounterAllowsThreeAttemptsAgain) {
    giveUp();
    m_log.clear();
    m_systemEvents.publish(GetParam());  // the relay still refuses
    ASSERT_TRUE(waitUntil([&] { return m_log.contains("Attempting reconnection 1/3 in 2s"); }));
    EXPECT_FALSE(m_log.contains(kMaxLine));
    EXPECT_THAT(pendingTimers(), ElementsAre(2000ms));
}

TEST_P(ReconnectTest, WhileWaitingAnEventConnectsWithoutWaitingForTheTimer) {
    relay().failAlways(kStreamMethod, 14, "relay unavailable");
    connection().connect();
    ASSERT_TRUE(waitUntil([&] { return m_clock.pendingCount() == 1; }));
    m_clock.advance(2s);
    ASSERT_TRUE(waitUntil([&] { return m_log.contains("Attempting reconnection 2/3 in 4s"); }));
    ASSERT_THAT(pendingTimers(), ElementsAre(4000ms));

    relay().clearFaults();
    m_systemEvents.publish(GetParam());
    ASSERT_TRUE(waitUntil([&] { return connection().isConnected(); }));
    EXPECT_EQ(connection().attemptCount(), 0);
    EXPECT_THAT(pendingTimers(), ElementsAre(15000ms)) << "the 4 s timer was cancelled";
}

TEST_P(ReconnectTest, WhileConnectedAnEventRestartsTheStream) {
    connectAndWait();
    auto& keypad = addKeypad("phone-wake");
    ASSERT_TRUE(relay().waitForOpenStreams(2));
    const int openBefore = relay().openStreamCount();
    std::vector<bool> seen;
    connection().addListener([&] { seen.push_back(connection().isConnected()); });

    m_log.clear();
    m_systemEvents.publish(GetParam());
    ASSERT_TRUE(waitUntil(
        [&] { return m_log.contains("gRPC stream initiated.") && connection().isConnected(); }));
    EXPECT_TRUE(m_log.contains(std::string("Restarting the gRPC stream: ") +
                               describeSystemEvent(GetParam())));
    ASSERT_GE(seen.size(), 2u);
    EXPECT_FALSE(seen.front()) << "the old stream is announced down first";
    EXPECT_EQ(connection().attemptCount(), 0);
    ASSERT_TRUE(waitUntil([&] { return connection().keypadHostname() == "phone-wake"; }));

    // One stream of this machine remains, at the relay and in the process.
    ASSERT_TRUE(waitUntil([] { return MessengerStream::liveCount() == 1; }));
    ASSERT_TRUE(relay().waitForOpenStreams(openBefore));
    EXPECT_EQ(relay().openStreamCount(), openBefore);

    // The new stream carries the keypad's next command and the reply.
    std::vector<std::string> payloads;
    auto subscription =
        connection().messages().subscribe([&](const auto& m) { payloads.push_back(m.payload()); });
    keypad.send(MessengerConnection::machineHostName(), "{\"type\":\"apps\"}", "7");
    ASSERT_TRUE(waitUntil([&] { return payloads.size() == 1; }));
    connection().send("{\"success\":true}", "7");
    ASSERT_TRUE(waitUntil([&] { return keypad.messageCount() == 1; }));
    EXPECT_EQ(keypad.messages().front().message_id(), "7");
}

TEST_P(ReconnectTest, BeforeConnectingAnEventOpensNothing) {
    m_systemEvents.publish(GetParam());
    drainEvents();
    EXPECT_FALSE(m_log.contains("gRPC stream initiated."));
    EXPECT_THAT(pendingTimers(), IsEmpty());
}

// Once the relay has rejected the stream's token, neither event opens a stream again, whether
// the rejection ended a live stream or came at the opening of the 60 s attempt after giving up:
// the link stays down, no timer is left, and the relay sees no new call.
TEST_P(ReconnectTest, AfterTheRelayRejectedTheTokenAnEventReconnectsNothing) {
    for (const bool whileConnected : {true, false}) {
        SCOPED_TRACE(whileConnected ? "rejected while connected" : "rejected after giving up");
        if (whileConnected) {
            connectAndWait();
            ASSERT_TRUE(runTask(AuthServiceClient().SignOut(veltra::auth::SignOutRequest())).ok());
        } else {
            giveUp();
            relay().failAlways(kStreamMethod, 16, "Invalid or expired token");
            m_clock.advance(60s);
        }
        ASSERT_TRUE(waitUntil([&] { return connection().isAuthenticationRejected(); }));
        EXPECT_FALSE(connection().isConnected());
        EXPECT_FALSE(connection().hasGivenUp());
        EXPECT_THAT(pendingTimers(), IsEmpty());
        drainEvents();
        const int streamsBefore = relay().callCount(kStreamMethod);

        m_log.clear();
        m_systemEvents.publish(GetParam());
        drainEvents();
        m_clock.advance(10min);
        drainEvents();
        EXPECT_FALSE(m_log.contains("gRPC stream initiated."));
        EXPECT_EQ(m_log.countStartingWith("Reconnecting to gRPC server"), 0);
        EXPECT_EQ(m_log.countStartingWith("Restarting the gRPC stream"), 0);
        EXPECT_FALSE(connection().isConnected());
        EXPECT_TRUE(connection().isAuthenticationRejected());
        EXPECT_EQ(relay().callCount(kStreamMethod), streamsBefore);

        // A fresh session for the second round.
        relay().clearFaults();
        m_connection->dispose();
        m_connection.reset();
        m_token = relay().issueToken(m_email, veltra::auth::CLIENT_TYPE_DESKHAND);
        ASSERT_TRUE(runTask(SessionStore::instance().saveToken(m_token)));
        ASSERT_TRUE(waitUntil([] { return MessengerStream::liveCount() == 0; }));
    }
}

INSTANTIATE_TEST_SUITE_P(Events, ReconnectTest,
                         ::testing::Values(SystemEvent::NetworkReachable, SystemEvent::Woke),
                         [](const auto& info) {
                             return info.param == SystemEvent::Woke ? std::string("Woke")
                                                                    : std::string("Network");
                         });

TEST_F(ReconnectTest, AfterGivingUpItTriesAgainEverySixtySeconds) {
    giveUp();
    const std::string shown = *connection().errorMessage();
    ASSERT_THAT(shown, ::testing::EndsWith(" (Max reconnection attempts reached)"));
    ASSERT_THAT(pendingTimers(), ElementsAre(60000ms));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        m_log.clear();
        m_clock.advance(59s);
        drainEvents();
        EXPECT_FALSE(m_log.contains("gRPC stream initiated.")) << "never sooner than 60 s";
        m_clock.advance(1s);
        EXPECT_TRUE(m_log.contains("Reconnecting to gRPC server..."));
        EXPECT_TRUE(m_log.contains("gRPC stream initiated."));
        // Still refused: given up again at once, the text and "Retry" stay, another 60 s.
        ASSERT_TRUE(waitUntil([&] { return connection().hasGivenUp(); }));
        EXPECT_EQ(connection().errorMessage(), shown);
        EXPECT_EQ(m_log.countStartingWith("Attempting reconnection "), 0);
        EXPECT_THAT(pendingTimers(), ElementsAre(60000ms));
    }

    relay().clearFaults();
    m_clock.advance(60s);
    ASSERT_TRUE(waitUntil([&] { return connection().isConnected(); }));
    EXPECT_EQ(connection().attemptCount(), 0);
    EXPECT_THAT(pendingTimers(), ElementsAre(15000ms)) << "no retry timer while connected";
}

TEST_F(ReconnectTest, RetryWhileGivenUpReplacesTheSixtySecondTimer) {
    giveUp();
    m_log.clear();
    connection().retry();  // the relay still refuses: counter 0, so attempt 1 follows in 2 s
    ASSERT_TRUE(waitUntil([&] { return m_log.contains("Attempting reconnection 1/3 in 2s"); }));
    EXPECT_THAT(pendingTimers(), ElementsAre(2000ms));
}

// The relay is gone for about 20 s of real time, long past the give-up, and comes back on the
// same port. gRPC has meanwhile put the channel into a growing back-off; the next attempt
// resets it, so the attempt made right after the relay returned connects.
TEST_F(ReconnectTest, ARelayStoppedForTwentySecondsIsReachedByTheNextAttempt) {
    connectAndWait();
    relay().stop();
    ASSERT_TRUE(waitForError());
    for (auto delay : {2s, 4s, 6s}) {
        ASSERT_TRUE(waitUntil([&] { return m_clock.pendingCount() == 1; }));
        ASSERT_THAT(pendingTimers(), ElementsAre(delay));
        m_clock.advance(delay);
    }
    ASSERT_TRUE(waitUntil([&] { return connection().hasGivenUp(); }));

    // Real time passes with the relay down (the event loop keeps running).
    waitUntil([] { return false; }, 20s);
    relay().restart();

    m_log.clear();
    m_clock.advance(60s);
    ASSERT_TRUE(m_log.contains("gRPC stream initiated."));
    ASSERT_TRUE(waitUntil([&] { return connection().isConnected() || connection().hasGivenUp(); }));
    EXPECT_TRUE(connection().isConnected()) << connection().errorMessage().value_or("");
    EXPECT_EQ(m_log.countStartingWith("gRPC stream initiated."), 1) << "one attempt was enough";
}

}  // namespace
}  // namespace deskhand::testing
