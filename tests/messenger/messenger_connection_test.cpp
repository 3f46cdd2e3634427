// MessengerConnection against the local Relay service over TLS on loopback, with the
// connection's timers on a manual clock.
#include <gmock/gmock.h>

#include <QDateTime>

#include "core/account/account_state.h"
#include "core/relay/auth_interceptor.h"
#include "core/relay/service_clients.h"
#include "tests/messenger/messenger_fixture.h"

namespace deskhand::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kMaxLine = "Max reconnection attempts reached. Manual reconnection required.";

// ---------------------------------------------------------------------------------------------
// Opening the link

TEST_F(MessengerTest, FirstMessageProvesTheLinkAndStartsTheHeartbeat) {
    connection().connect();
    EXPECT_TRUE(m_log.contains("gRPC stream initiated."));
    EXPECT_FALSE(connection().isConnected());
    EXPECT_EQ(m_announcements, 0) << "opening announces nothing";

    ASSERT_TRUE(waitUntil([&] { return connection().isConnected(); }));
    EXPECT_EQ(connection().errorMessage(), std::nullopt);
    EXPECT_EQ(connection().attemptCount(), 0);
    EXPECT_GE(m_announcements, 1);
    EXPECT_GE(m_log.countStartingWith("Received message: InboundMessage {"), 1);
    // The heartbeat is the only timer, first tick after 15 s.
    EXPECT_THAT(pendingTimers(), ElementsAre(15000ms));
}

TEST_F(MessengerTest, ListenersSeeTheNewStateWhenTheyAreCalled) {
    std::vector<bool> seen;
    connection().addListener([&] { seen.push_back(connection().isConnected()); });
    connectAndWait();
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.front()) << "the first announcement is the link coming up";
}

TEST_F(MessengerTest, MetadataCarriesTheStoredTokenOnceAndThisMachinesHostName) {
    connectAndWait();
    const auto metadata = relay().lastMetadata(kStreamMethod);
    ASSERT_TRUE(metadata.has_value());
    ASSERT_EQ(metadata->count("authorization"), 1u);
    EXPECT_EQ(metadata->find("authorization")->second, m_token);
    ASSERT_EQ(metadata->count("hostname"), 1u);
    EXPECT_EQ(metadata->find("hostname")->second, MessengerConnection::machineHostName());
    EXPECT_FALSE(MessengerConnection::machineHostName().empty());
}

TEST_F(MessengerTest, WithoutAStoredTokenTheStreamHasNoAuthorizationEntry) {
    ASSERT_TRUE(runTask(SessionStore::instance().clear()));
    connection().connect();
    ASSERT_TRUE(waitForError());
    const auto metadata = relay().lastMetadata(kStreamMethod);
    ASSERT_TRUE(metadata.has_value());
    EXPECT_EQ(metadata->count("authorization"), 0u);
    EXPECT_EQ(metadata->count("hostname"), 1u);
    // The service refuses the stream for want of a token: no attempt can do better.
    EXPECT_FALSE(connection().isConnected());
    EXPECT_EQ(connection().errorMessage()->rfind("Connection error: UNAUTHENTICATED (code 16)", 0),
              0u)
        << *connection().errorMessage();
    EXPECT_TRUE(connection().isAuthenticationRejected());
    EXPECT_FALSE(m_log.contains("Attempting reconnection 1/3 in 2s"));
    EXPECT_THAT(pendingTimers(), IsEmpty());
}

TEST_F(MessengerTest, AnErrorBeforeTheFirstUpdateProvesTheLinkAndResetsTheCounter) {
    // One failed stream first, so the counter has something to reset.
    relay().failNext(kStreamMethod, 14, "warming up");
    connection().connect();
    ASSERT_TRUE(waitUntil([&] { return connection().attemptCount() == 1; }));
    ASSERT_THAT(pendingTimers(), ElementsAre(2000ms));

    std::vector<std::string> errors;
    auto subscription =
        connection().relayErrors().subscribe([&](const auto& e) { errors.push_back(e); });
    // The line received last when the link came up: the error, not the update behind it.
    std::optional<std::string> provedBy;
    connection().addListener([&] {
        if (connection().isConnected() && !provedBy) {
            provedBy = m_log.lines().back();
        }
    });
    relay().pushErrorOnOpen("relay is busy");
    m_clock.advance(2s);
    ASSERT_TRUE(waitUntil([&] { return provedBy.has_value(); }));
    EXPECT_EQ(*provedBy, "Received message: InboundMessage { error: \"relay is busy\" }");
    EXPECT_EQ(connection().attemptCount(), 0);
    EXPECT_EQ(connection().errorMessage(), std::nullopt);
    EXPECT_THAT(pendingTimers(), ElementsAre(15000ms)) << "the heartbeat runs";
    ASSERT_TRUE(waitUntil([&] { return errors.size() == 1; }));
    EXPECT_EQ(errors[0], "relay is busy");
    EXPECT_EQ(connection().errorMessage(), std::nullopt) << "relay errors leave it alone";
}

TEST_F(MessengerTest, ARevokedTokenPublishesTheAuthenticationFailureAndStopsTrying) {
    std::vector<std::string> notices;
    auto subscription =
        AuthFailureNotices::stream().subscribe([&](const auto& n) { notices.push_back(n); });
    connectAndWait();
    // The relay revokes the session (signed out elsewhere) and fails its stream with 16.
    veltra::auth::SignOutRequest signOut;
    ASSERT_TRUE(runTask(AuthServiceClient().SignOut(signOut)).ok());
    ASSERT_TRUE(waitUntil([&] { return connection().isAuthenticationRejected(); }));
    ASSERT_TRUE(waitUntil([&] { return notices.size() == 1; }));
    EXPECT_EQ(notices[0], "Authentication failed");
    EXPECT_EQ(connection().errorMessage()->rfind("Connection error: UNAUTHENTICATED (code 16)", 0),
              0u)
        << *connection().errorMessage();
    EXPECT_FALSE(connection().hasGivenUp());
    EXPECT_TRUE(m_log.contains(AuthInterceptor::kUnauthenticatedLogLine));
    ASSERT_TRUE(waitUntil([] { return !SessionStore::instance().readToken().has_value(); }))
        << "the session is cleared, as for a unary call";

    // No further attempt: no timer, and neither the clock nor a system event opens a stream.
    EXPECT_THAT(pendingTimers(), IsEmpty());
    m_log.clear();
    m_clock.advance(10min);
    m_systemEvents.publish(SystemEvent::Woke);
    drainEvents();
    EXPECT_FALSE(m_log.contains("gRPC stream initiated."));
    EXPECT_EQ(notices.size(), 1u);
}

// An ordinary sign-out ends the stream with UNAUTHENTICATED too ("Signed out"): that is the
// session's expected end, not a rejection. Nothing is logged as one and no failure notice is
// published; the rejection of a session that is not being ended still is (above).
TEST_F(MessengerTest, AnOrdinarySignOutEndsTheStreamWithoutAnAuthenticationError) {
    std::vector<std::string> notices;
    auto subscription =
        AuthFailureNotices::stream().subscribe([&](const auto& n) { notices.push_back(n); });
    AccountState account;
    runTask(account.initialise());
    ASSERT_TRUE(account.user().has_value());
    connectAndWait();

    runTask(account.signOut());
    ASSERT_TRUE(waitUntil([&] { return connection().isAuthenticationRejected(); }));
    drainEvents();
    EXPECT_FALSE(account.user().has_value());
    EXPECT_FALSE(account.errorText().has_value());
    EXPECT_FALSE(m_log.contains(AuthInterceptor::kUnauthenticatedLogLine));
    EXPECT_TRUE(notices.empty());
    EXPECT_THAT(pendingTimers(), IsEmpty()) << "nothing reconnects the ended session";

    // The next session's rejection is one again.
    const std::string token = relay().issueToken(m_email, veltra::auth::CLIENT_TYPE_DESKHAND);
    ASSERT_TRUE(runTask(SessionStore::instance().saveToken(token)));
    runTask(account.initialise());
    ASSERT_TRUE(account.user().has_value());
    connection().retry();
    ASSERT_TRUE(waitUntil([&] { return connection().isConnected(); }));
    ASSERT_TRUE(runTask(AuthServiceClient().SignOut(veltra::auth::SignOutRequest())).ok());
    ASSERT_TRUE(waitUntil([&] { return notices.size() == 1; }));
    EXPECT_TRUE(m_log.contains(AuthInterceptor::kUnauthenticatedLogLine));
}

// ---------------------------------------------------------------------------------------------
// The keypad's host name

TEST_F(MessengerTest, KeypadHostnameIsTheFirstKeypadOfTheLatestUpdate) {
    connectAndWait();
    EXPECT_EQ(connection().keypadHostname(), std::nullopt) << "only this machine is connected";

    auto& first = addKeypad("phone-a");
    EXPECT_EQ(connection().keypadHostname(), "phone-a");

    addKeypad("phone-b");  // the update lists both keypads, first one first
    EXPECT_EQ(connection().keypadHostname(), "phone-a");

    const int before = m_announcements;
    first.close();  // the update no longer lists phone-a
    ASSERT_TRUE(waitUntil([&] { return connection().keypadHostname() == "phone-b"; }));
    EXPECT_GT(m_announcements, before);

    m_keypads.back()->close();  // no keypad left at all
    ASSERT_TRUE(waitUntil([&] { return !connection().keypadHostname().has_value(); }));
    EXPECT_TRUE(connection().isConnected());
}

TEST_F(MessengerTest, WithoutAKeypadSendsAreDroppedButTheLinkStaysUp) {
    connectAndWait();
    connection().send("{\"type\":\"apps\"}");
    connection().send("{\"type\":\"apps\"}", "42");
    EXPECT_EQ(m_log.countStartingWith("Sending message: "), 0);
    // The heartbeat keeps running without a keypad.
    m_clock.advance(15s);
    EXPECT_TRUE(connection().isConnected());
    EXPECT_THAT(pendingTimers(), ElementsAre(15000ms));
}

// A reply goes back to the client that sent the command only when the relay lists that client
// as one of the account's keypads; anything else (another computer of the account, a name the
// relay does not list) gets nothing, and the drop is logged.
TEST_F(MessengerTest, RepliesGoOnlyToKeypadsTheRelayLists) {
    connectAndWait();
    auto& keypad = addKeypad("phone-listed");
    // Another computer of the same account: listed, but not as a keypad.
    const auto otherToken = relay().issueToken(m_email, veltra::auth::CLIENT_TYPE_DESKHAND);
    m_keypads.push_back(std::make_unique<KeypadPeer>(relay().address(), otherToken, "other-mac"));
    ASSERT_TRUE(waitUntilReceived("hostname: \"other-mac\""));
    auto& other = *m_keypads.back();

    const struct {
        const char* destination;
        bool delivered;
    } cases[] = {{"other-mac", false}, {"phone-unlisted", false}, {"phone-listed", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        m_log.clear();
        connection().send("{\"success\":true}", "7", std::string(c.destination));
        EXPECT_EQ(m_log.countStartingWith("Sending message: "), c.delivered ? 1 : 0);
        EXPECT_EQ(m_log.contains(std::string("Dropping a message to ") + c.destination +
                                 ": not a keypad the relay lists"),
                  !c.delivered);
    }
    ASSERT_TRUE(waitUntil([&] { return keypad.messageCount() == 1; }));
    EXPECT_EQ(keypad.messages().front().to_hostname(), "phone-listed");
    // What was dropped never reached anyone: the other computer got nothing.
    waitUntil([&] { return other.messageCount() > 0; }, 500ms);
    EXPECT_EQ(other.messageCount(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Messages in both directions

struct SendCase {
    const char* name;
    std::optional<std::string> messageId;
    bool expectClock;  // the identifier is the clock's millisecond count
};

class MessengerSendTest : public MessengerTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(MessengerSendTest, SendReachesTheKeypadWithTheRightIdentifier) {
    connectAndWait();
    auto& keypad = addKeypad("phone-send");
    m_clock.setNowMs(1'712'345'678'901);

    connection().send("{\"success\":true}", GetParam().messageId);
    ASSERT_TRUE(waitUntil([&] { return keypad.messageCount() == 1; }));
    const auto message = keypad.messages().front();
    const std::string expectedId =
        GetParam().expectClock ? std::string("1712345678901") : *GetParam().messageId;
    EXPECT_EQ(message.message_id(), expectedId);
    EXPECT_EQ(message.to_hostname(), "phone-send");
    EXPECT_EQ(message.payload(), "{\"success\":true}");
    EXPECT_EQ(message.from_hostname(), MessengerConnection::machineHostName());
    ASSERT_EQ(m_log.countStartingWith("Sending message: OutboundMessage {"), 1);
}

INSTANTIATE_TEST_SUITE_P(Identifiers, MessengerSendTest,
                         ::testing::Values(SendCase{"Given", std::string("1700000000123"), false},
                                           SendCase{"GivenText", std::string("reply-7"), false},
                                           SendCase{"FromTheClock", std::nullopt, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessengerTest, OnTheProgramsClockIdentifiersAreEpochMilliseconds) {
    MessengerConnection real;  // the program's own scheduler and clock
    real.connect();
    ASSERT_TRUE(waitUntil([&] { return real.isConnected(); }));
    auto& keypad = addKeypad("phone-clock");
    ASSERT_TRUE(waitUntil([&] { return real.keypadHostname() == "phone-clock"; }));

    const auto before = QDateTime::currentMSecsSinceEpoch();
    real.send("{}");
    const auto after = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(waitUntil([&] { return keypad.messageCount() == 1; }));
    const auto id = keypad.messages().front().message_id();
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
    EXPECT_GE(std::stoll(id), before);
    EXPECT_LE(std::stoll(id), after);
    real.dispose();
}

TEST_F(MessengerTest, ManySendsArriveCompleteAndInOrder) {
    connectAndWait();
    auto& keypad = addKeypad("phone-burst");
    constexpr int kCount = 300;
    for (int i = 0; i < kCount; ++i) {
        connection().send("payload " + std::to_string(i), std::to_string(i));
    }
    ASSERT_TRUE(waitUntil([&] { return keypad.messageCount() == kCount; }))
        << keypad.messageCount() << " of " << kCount;
    const auto messages = keypad.messages();
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(messages[i].message_id(), std::to_string(i));
        ASSERT_EQ(messages[i].payload(), "payload " + std::to_string(i));
    }
}

TEST_F(MessengerTest, KeypadMessagesArePublishedAndLogged) {
    connectAndWait();
    auto& keypad = addKeypad("phone-cmd");
    std::vector<veltra::messenger::Message> received;
    auto subscription =
        connection().messages().subscribe([&](const auto& m) { received.push_back(m); });
    const int before = m_announcements;

    ASSERT_TRUE(keypad.send(MessengerConnection::machineHostName(),
                            R"({"type":"keypress","key":"cmd+c","messageId":"9"})", "9"));
    ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received[0].payload(), R"({"type":"keypress","key":"cmd+c","messageId":"9"})");
    EXPECT_EQ(received[0].message_id(), "9");
    EXPECT_EQ(received[0].from_hostname(), "phone-cmd");
    EXPECT_EQ(m_log.countStartingWith("Client message: Message {"), 1);
    // What the keypad sent (typed text, passwords) stays out of the console log.
    for (const auto& line : m_log.lines()) {
        EXPECT_EQ(line.find("cmd+c"), std::string::npos) << line;
    }
    EXPECT_EQ(m_announcements, before) << "a client message announces no change";
}

TEST_F(MessengerTest, RelayErrorsArePublishedAndLeaveTheLinkUp) {
    connectAndWait();
    std::vector<std::string> errors;
    auto subscription =
        connection().relayErrors().subscribe([&](const auto& e) { errors.push_back(e); });
    const int before = m_announcements;

    relay().pushError("keypad quota exceeded");
    ASSERT_TRUE(waitUntil([&] { return errors.size() == 1; }));
    EXPECT_EQ(errors[0], "keypad quota exceeded");
    EXPECT_TRUE(connection().isConnected());
    EXPECT_EQ(connection().errorMessage(), std::nullopt);
    EXPECT_EQ(m_announcements, before + 1);
}

// ---------------------------------------------------------------------------------------------
// Heartbeats

TEST_F(MessengerTest, HeartbeatTicksEvery15SecondsAndStopsWhenTheLinkDrops) {
    const auto host = MessengerConnection::machineHostName();
    const auto before = relay().receivedFrom(host).size();
    m_clock.setNowMs(1'750'000'000'000);
    connectAndWait();
    EXPECT_EQ(m_clock.advance(14999ms), 0);
    EXPECT_EQ(m_clock.advance(1ms), 1);
    EXPECT_EQ(m_clock.advance(15s), 1);
    ASSERT_TRUE(waitUntil([&] { return relay().receivedFrom(host).size() == before + 2; }));
    const auto received = relay().receivedFrom(host);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& heartbeat = received[before + i];
        EXPECT_EQ(heartbeat.payload(), "heartbeat");
        EXPECT_EQ(heartbeat.to_hostname(), "");
        EXPECT_EQ(heartbeat.message_id(), std::to_string(1'750'000'015'000 + 15'000 * i));
    }
    EXPECT_EQ(m_log.countStartingWith("Sending message: "), 0) << "heartbeats are not logged";
    EXPECT_TRUE(connection().isConnected()) << "the service accepts heartbeats";

    relay().failStreams(14, "relay going away");
    ASSERT_TRUE(waitForError());
    // Only the 2 s reconnect timer remains: no heartbeat while the link is down.
    EXPECT_THAT(pendingTimers(), ElementsAre(2000ms));
}

// ---------------------------------------------------------------------------------------------
// Failures and reconnection

TEST_F(MessengerTest, FailuresBeforeAnyMessageBackOffTwoFourSixThenGiveUp) {
    relay().failAlways(kStreamMethod, 14, "relay unavailable");
    // What listeners find at each announcement.
    std::vector<std::optional<std::string>> announced;
    connection().addListener([&] { announced.push_back(connection().errorMessage()); });
    connection().connect();
    const std::string reason = "Connection error: UNAVAILABLE (code 14): relay unavailable";

    struct Step {
        const char* line;
        Scheduler::Duration delay;
    };
    const Step steps[] = {{"Attempting reconnection 1/3 in 2s", 2000ms},
                          {"Attempting reconnection 2/3 in 4s", 4000ms},
                          {"Attempting reconnection 3/3 in 6s", 6000ms}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.line);
        ASSERT_TRUE(waitUntil([&] { return m_log.contains(step.line); }));
        EXPECT_EQ(connection().errorMessage(), reason);
        EXPECT_FALSE(connection().isConnected());
        EXPECT_THAT(pendingTimers(), ElementsAre(step.delay));
        EXPECT_THAT(announced, ElementsAre(reason)) << "one announcement per failure";
        announced.clear();
        m_log.clear();
        m_clock.advance(step.delay);
        EXPECT_TRUE(m_log.contains("Reconnecting to gRPC server..."));
        EXPECT_TRUE(m_log.contains("gRPC stream initiated."));
        EXPECT_EQ(connection().errorMessage(), std::nullopt) << "cleared while opening";
    }

    ASSERT_TRUE(waitUntil([&] { return m_log.contains(kMaxLine); }));
    EXPECT_EQ(connection().errorMessage(), reason + " (Max reconnection attempts reached)");
    // The failure itself, then the given-up text.
    EXPECT_THAT(announced, ElementsAre(reason, reason + " (Max reconnection attempts reached)"));
    EXPECT_EQ(connection().attemptCount(), 3);
    EXPECT_THAT(pendingTimers(), ElementsAre(60000ms)) << "only the retry after giving up";
    EXPECT_EQ(m_log.countStartingWith("Attempting reconnection "), 0);

    // "Retry" starts over with a working relay, without waiting for that timer.
    m_log.clear();
    relay().clearFaults();
    connection().retry();
    ASSERT_TRUE(waitUntil([&] { return connection().isConnected(); }));
    EXPECT_EQ(connection().attemptCount(), 0);
    EXPECT_EQ(connection().errorMessage(), std::nullopt);
}

TEST_F(MessengerTest, ConnectAfterGivingUpOpensWithoutResettingTheCounter) {
    relay().failAlways(kStreamMethod, 14, "down");
    connection().connect();
    for (auto delay : {2s, 4s, 6s}) {
        ASSERT_TRUE(waitUntil([&] { return m_clock.pendingCount() == 1; }));
        m_clock.advance(delay);
    }
    ASSERT_TRUE(waitUntil([&] { return m_log.contains(kMaxLine); }));
    m_log.clear();
    connection().connect();  // counter still 3: the next failure gives up again at once
    ASSERT_TRUE(waitUntil([&] { return m_log.contains(kMaxLine); }));
    EXPECT_EQ(m_log.countStartingWith("Attempting reconnection "), 0);
    EXPECT_THAT(pendingTimers(), ElementsAre(60000ms));
}

struct FailureCase {
    const char* name;
    bool endNormally;  // end the stream with OK instead of failing it
    const char* expected;
};

class MessengerFailureTest : public MessengerTest,
                             public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MessengerFailureTest, AFailureAfterSuccessStartsAgainAtOne) {
    const auto fail = [&] {
        if (GetParam().endNormally) {
            relay().endStreams();
        } else {
            relay().failStreams(13, "internal trouble");
        }
    };
    connectAndWait();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        m_log.clear();
        fail();
        ASSERT_TRUE(waitForError());
        EXPECT_EQ(connection().errorMessage(), GetParam().expected);
        EXPECT_FALSE(connection().isConnected());
        EXPECT_EQ(connection().keypadHostname(), std::nullopt);
        EXPECT_TRUE(m_log.contains("Attempting reconnection 1/3 in 2s"));
        EXPECT_EQ(m_log.countStartingWith("Attempting reconnection "), 1)
            << "one failure runs the disconnect step once";
        EXPECT_EQ(connection().attemptCount(), 1);
        m_clock.advance(2s);
        EXPECT_TRUE(m_log.contains("Reconnecting to gRPC server..."));
        ASSERT_TRUE(waitUntil([&] { return connection().isConnected(); }));
        EXPECT_EQ(connection().attemptCount(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, MessengerFailureTest,
    ::testing::Values(FailureCase{"Error", false,
                                  "Connection error: INTERNAL (code 13): internal trouble"},
                      FailureCase{"End", true, "Connection closed by server."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessengerTest, FailureForgetsTheKeypadAndDropsSends) {
    connectAndWait();
    auto& keypad = addKeypad("phone-down");
    ASSERT_EQ(connection().keypadHostname(), "phone-down");
    relay().failStreams(14, "gone");
    ASSERT_TRUE(waitForError());
    EXPECT_EQ(connection().keypadHostname(), std::nullopt);
    connection().send("{\"dropped\":true}", "1");
    EXPECT_EQ(m_log.countStartingWith("Sending message: "), 0);
    drainEvents();
    EXPECT_EQ(keypad.messageCount(), 0u);
}

TEST_F(MessengerTest, ARelayRestartIsFollowedByAReconnection) {
    connectAndWait();
    relay().restart();
    ASSERT_TRUE(waitForError());
    EXPECT_FALSE(connection().isConnected());
    // Drive the reconnect timers until the link is back; it must not run out of attempts.
    ASSERT_TRUE(waitUntil([&] {
        if (m_clock.pendingCount() > 0 && !connection().isConnected()) {
            m_clock.runNext();
        }
        return connection().isConnected() || m_log.contains(kMaxLine);
    }));
    EXPECT_TRUE(connection().isConnected()) << connection().errorMessage().value_or("");
    EXPECT_EQ(connection().attemptCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// connect() and retry() in every state

TEST_F(MessengerTest, ConnectAndRetryWhileConnected) {
    connectAndWait();
    m_log.clear();
    const int streams = relay().openStreamCount();
    connection().connect();
    EXPECT_FALSE(m_log.contains("gRPC stream initiated."));
    connection().retry();
    EXPECT_FALSE(m_log.contains("gRPC stream initiated."));
    drainEvents();
    EXPECT_TRUE(connection().isConnected());
    EXPECT_EQ(relay().openStreamCount(), streams);
}

TEST_F(MessengerTest, ConnectWhileWaitingCancelsTheTimerAndOpensAtOnce) {
    connectAndWait();
    relay().failStreams(14, "blip");
    ASSERT_TRUE(waitForError());
    ASSERT_THAT(pendingTimers(), ElementsAre(2000ms));
    m_log.clear();
    const int before = m_announcements;
    connection().connect();
    EXPECT_EQ(m_announcements, before) << "opening announces nothing";
    EXPECT_TRUE(m_log.contains("gRPC stream initiated."));
    EXPECT_FALSE(m_log.contains("Reconnecting to gRPC server..."));
    EXPECT_THAT(pendingTimers(), IsEmpty());
    EXPECT_EQ(connection().errorMessage(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return connection().isConnected(); }));
}

TEST_F(MessengerTest, ConnectWhileOpeningReplacesTheCall) {
    connection().connect();
    connection().connect();  // nothing received yet: the first call is cancelled
    connection().connect();
    EXPECT_EQ(m_log.countStartingWith("gRPC stream initiated."), 3);
    ASSERT_TRUE(waitUntil([&] { return connection().isConnected(); }));
    // The cancelled calls end quietly: no disconnect step ran for them.
    ASSERT_TRUE(waitUntil([] { return MessengerStream::liveCount() == 1; }));
    drainEvents();
    EXPECT_EQ(m_log.countStartingWith("Attempting reconnection "), 0);
    EXPECT_EQ(connection().errorMessage(), std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return relay().openStreamCount() == 1; }));
}

// ---------------------------------------------------------------------------------------------
// dispose()

TEST_F(MessengerTest, DisposeWhileConnectedStopsEverything) {
    connectAndWait();
    auto& keypad = addKeypad("phone-dispose");
    bool messageAfterDispose = false;
    auto subscription =
        connection().messages().subscribe([&](const auto&) { messageAfterDispose = true; });
    for (int i = 0; i < 50; ++i) {
        connection().send("queued " + std::to_string(i));  // writes still in flight
    }
    const int before = m_announcements;
    connection().dispose();

    EXPECT_TRUE(connection().isDisposed());
    EXPECT_THAT(pendingTimers(), IsEmpty());
    EXPECT_TRUE(connection().messages().isClosed());
    EXPECT_TRUE(connection().relayErrors().isClosed());
    EXPECT_EQ(connection().listenerCount(), 0u);
    keypad.send(MessengerConnection::machineHostName(), "{}", "1");
    relay().pushError("after dispose");
    ASSERT_TRUE(waitUntil([] { return MessengerStream::liveCount() == 0; }));
    drainEvents();
    EXPECT_EQ(m_announcements, before);
    EXPECT_FALSE(messageAfterDispose);
    // Every operation is now a no-op.
    m_log.clear();
    connection().connect();
    connection().retry();
    connection().send("x", "1");
    EXPECT_THAT(m_log.lines(), IsEmpty());
    EXPECT_THAT(pendingTimers(), IsEmpty());
}

// Dispose at each moment of a connection's life: nothing is announced afterwards, no timer
// remains, and the stream objects all go (the fixture checks that no stream is left).
struct DisposeCase {
    const char* name;
    void (*prepare)(MessengerTest& t);
};

class MessengerDisposeTest : public MessengerTest,
                             public ::testing::WithParamInterface<DisposeCase> {};

TEST_P(MessengerDisposeTest, NothingHappensAfterDispose) {
    GetParam().prepare(*this);
    const int before = m_announcements;
    connection().dispose();
    EXPECT_THAT(pendingTimers(), IsEmpty());
    relay().failStreams(14, "late");
    m_clock.advance(60s);
    ASSERT_TRUE(waitUntil([] { return MessengerStream::liveCount() == 0; }));
    drainEvents();
    EXPECT_EQ(m_announcements, before);
    EXPECT_THAT(pendingTimers(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Moments, MessengerDisposeTest,
    ::testing::Values(
        DisposeCase{"BeforeConnect", [](MessengerTest&) {}},
        DisposeCase{"WhileOpening", [](MessengerTest& t) { t.connection().connect(); }},
        DisposeCase{"WhileConnected",
                    [](MessengerTest& t) {
                        t.connection().connect();
                        EXPECT_TRUE(waitUntil([&] { return t.connection().isConnected(); }));
                    }},
        DisposeCase{"WhileWaiting",
                    [](MessengerTest& t) {
                        t.relay().failAlways(kStreamMethod, 14, "down");
                        t.connection().connect();
                        EXPECT_TRUE(waitUntil([&] { return t.m_clock.pendingCount() == 1; }));
                    }},
        DisposeCase{"AfterGivingUp",
                    [](MessengerTest& t) {
                        t.relay().failAlways(kStreamMethod, 14, "down");
                        t.connection().connect();
                        for (auto delay : {2s, 4s, 6s}) {
                            EXPECT_TRUE(waitUntil([&] { return t.m_clock.pendingCount() == 1; }));
                            t.m_clock.advance(delay);
                        }
                        EXPECT_TRUE(waitUntil([&] { return t.connection().hasGivenUp(); }));
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessengerTest, AListenerMayDisposeTheConnection) {
    connection().addListener([&] { connection().dispose(); });
    connection().connect();
    ASSERT_TRUE(waitUntil([&] { return connection().isDisposed(); }));
    EXPECT_THAT(pendingTimers(), IsEmpty());
}

TEST_F(MessengerTest, DestroyingWithoutDisposeIsSafe) {
    connectAndWait();
    addKeypad("phone-destroy");
    connection().send("bye");
    m_connection.reset();
    EXPECT_EQ(m_clock.pendingCount(), 0u);
    relay().pushError("nobody listens");
    ASSERT_TRUE(waitUntil([] { return MessengerStream::liveCount() == 0; }));
    drainEvents();
}

}  // namespace
}  // namespace deskhand::testing
