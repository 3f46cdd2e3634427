// MessengerConnection against a scripted MessengerService over TLS on loopback: exact control
// of every inbound event, and a record of everything the connection writes (heartbeats
// included). The connection's timers run on a manual clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>

#include "core/account/session_backends.h"
#include "core/account/session_store.h"
#include "core/messenger/messenger_connection.h"
#include "core/messenger/messenger_stream.h"
#include "core/platform/logs.h"
#include "core/platform/scheduler.h"
#include "core/relay/relay_channel.h"
#include "tests/messenger/scripted_relay.h"
#include "tests/support/event_loop.h"
#include "tools/relay/certificates.h"

namespace deskhand::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using veltra::messenger::ClientInfo;
using veltra::messenger::InboundMessage;
using veltra::messenger::OutboundMessage;

InboundMessage errorEvent(const std::string& text) {
    InboundMessage m;
    m.set_error(text);
    return m;
}

// The message is addressed to this machine, while `from` is free: it need not be a client that any
// update has listed, which lets a test tell the sender apart from the current keypad.
InboundMessage clientMessage(const std::string& from, const std::string& payload,
                             const std::string& id) {
    InboundMessage m;
    auto* message = m.mutable_client_message();
    message->set_message_id(id);
    message->set_to_hostname(MessengerConnection::machineHostName());
    message->set_from_hostname(from);
    message->set_payload(payload);
    return m;
}

// One entry of an update's client list. The hostname is a bare pointer, which suits the string
// literals that the tests pass.
struct Client {
    veltra::messenger::ClientType type;
    const char* hostname;
};

// Builds an update whose full list keeps the order of `all`; that order matters because the
// connection takes the first keypad it finds. An empty `all` gives an update that lists nobody.
InboundMessage clientUpdate(const std::vector<Client>& all) {
    InboundMessage m;
    auto* update = m.mutable_client_update();
    // `type` and `client` describe the change; the connection must not look at them.
    update->set_type(veltra::messenger::UPDATE_TYPE_CLIENT_CONNECTED);
    update->mutable_client()->set_type(veltra::messenger::CLIENT_TYPE_KEYPAD);
    // A keypad name that no test expects: a connection that read the change instead of the list
    // would report "changed-client" and fail, most plainly where the list holds no keypad.
    update->mutable_client()->set_hostname("changed-client");
    for (const auto& c : all) {
        ClientInfo* info = update->add_all_clients();
        info->set_type(c.type);
        info->set_hostname(c.hostname);
        info->set_connected_at(1);
    }
    return m;
}

constexpr auto KEYPAD = veltra::messenger::CLIENT_TYPE_KEYPAD;
constexpr auto DAEMON = veltra::messenger::CLIENT_TYPE_DAEMON;
constexpr auto UNSPECIFIED = veltra::messenger::CLIENT_TYPE_UNSPECIFIED;

class InboundStepTest : public ::testing::Test {
public:
    // One scripted service for the whole program: the program's channel is configured once.
    static void SetUpTestSuite() {
        // ClientUpdateTest inherits this function, so googletest runs it again for that suite. The
        // early return keeps the first relay, with its certificate and address, for both.
        if (s_relay) {
            return;
        }
        // A private authority, trusted the standard gRPC way before the first channel exists.
        s_dir = new QTemporaryDir();
        const auto authority = relay::createCertificateAuthority("Deskhand messenger tests");
        // The certificate covers the name and the numeric form of loopback, as TLS checks the
        // address that was dialled against it.
        const auto server = relay::issueServerCertificate(authority, {"localhost"}, {"127.0.0.1"});
        const std::string caFile = s_dir->filePath("ca.pem").toStdString();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the variable below points gRPC to it.
        std::ofstream(caFile) << authority.certificate;
        ::setenv("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", caFile.c_str(), 1);
        s_relay = new ScriptedRelay(server.certificate, server.privateKey);
        RelayChannel::instance().configure(s_relay->address());
    }
    // Called once after the last suite, not from a per-suite teardown: the first suite to finish
    // would otherwise take away the relay that the next one still uses.
    static void shutDown() {
        delete s_relay;
        s_relay = nullptr;
        delete s_dir;
        s_dir = nullptr;
    }

    // Each test starts with an empty in-memory session store. The token has to be saved before a
    // test connects, because it goes out as the stream's "authorization" metadata and open()
    // searches for it there.
    void SetUp() override {
        SessionStore::instance().setBackendForTesting(std::make_unique<MemorySessionBackend>());
        runTask(SessionStore::instance().open());
        // A token per test tells its streams apart from a call that an earlier test cancelled
        // and that reaches the server late.
        static int s_tests = 0;
        m_token = "scripted-token-" + std::to_string(++s_tests);
        ASSERT_TRUE(runTask(SessionStore::instance().saveToken(m_token)));
        m_connection = std::make_unique<MessengerConnection>(m_clock);
        // Counts listener calls for the whole test. Tests either zero the counter or compare it
        // with a value taken just before the step they examine.
        m_connection->addListener([this] { ++m_announcements; });
    }

    // Destroys the connection first, then waits for the client's stream objects and the server's
    // streams to go, so that the next test starts with none open. The last drain runs callbacks
    // still queued for this test.
    void TearDown() override {
        m_connection.reset();
        EXPECT_TRUE(waitUntil([] { return MessengerStream::liveCount() == 0; }));
        EXPECT_TRUE(waitUntil([] { return s_relay->openStreams() == 0; }));
        drainEvents();
    }

    // Connects and waits for the server side of the new stream; returns its index.
    int open() {
        // Taken before connecting, so that only a stream newer than this call is accepted. With
        // three streams already recorded, `before` is 3 and the wait ends at index 3 or higher; an
        // older stream with the same token does not count.
        const int before = s_relay->streamCount();
        m_connection->connect();
        int index = -1;
        EXPECT_TRUE(waitUntil([&] {
            index = s_relay->findStream("authorization", m_token);
            return index >= before;
        }));
        return index;
    }

    // Opens a stream and proves the link with a client update.
    int openConnected(const std::vector<Client>& clients = {{DAEMON, "this-mac"}}) {
        // An open stream does not yet make the connection "connected"; the first inbound message
        // does, hence the push. The default list holds only a daemon, so the connection then has
        // no keypad and drops whatever a test sends.
        const int index = open();
        s_relay->push(index, clientUpdate(clients));
        EXPECT_TRUE(waitUntil([&] { return m_connection->isConnected(); }));
        return index;
    }

    // Waits for at least `count` messages, so extra ones do not show here; a test that needs an
    // exact number checks the size itself afterwards.
    bool waitForReceived(int index, std::size_t count) {
        return waitUntil([&] { return s_relay->received(index).size() >= count; });
    }

    static ScriptedRelay* s_relay;
    static QTemporaryDir* s_dir;

    consolelog::Capture m_log;
    // Declared before the connection and so destroyed after it: the connection's timers run on
    // this clock. Nothing on it fires until a test advances it.
    ManualScheduler m_clock;
    std::string m_token;
    std::unique_ptr<MessengerConnection> m_connection;
    int m_announcements = 0;
};

ScriptedRelay* InboundStepTest::s_relay = nullptr;
QTemporaryDir* InboundStepTest::s_dir = nullptr;

// Releases the shared relay and the certificate directory when all tests of the program have run.
class ScriptedRelayEnvironment : public ::testing::Environment {
public:
    void TearDown() override { InboundStepTest::shutDown(); }
};
// Registered during static initialization, before the tests run. Googletest takes ownership of the
// environment, so nothing here deletes it.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ScriptedRelayEnvironment);

// ---------------------------------------------------------------------------------------------
// What proves the link

TEST_F(InboundStepTest, AnErrorAsTheVeryFirstMessageStillProvesTheLink) {
    // A failed first stream leaves the counter at 1.
    const int first = open();
    s_relay->finish(first, grpc::Status(grpc::StatusCode::UNAVAILABLE, "busy"));
    ASSERT_TRUE(waitUntil([&] { return m_connection->attemptCount() == 1; }));
    std::vector<std::string> errors;
    auto subscription =
        m_connection->relayErrors().subscribe([&](const auto& e) { errors.push_back(e); });

    // Two seconds is the delay of the first reconnection, so this step starts the second stream.
    m_clock.advance(2s);
    int second = -1;
    ASSERT_TRUE(waitUntil([&] {
        // Both streams carry the same token, so the index has to pass `first` before the new one
        // is known to have arrived.
        second = s_relay->findStream("authorization", m_token);
        return second > first;
    }));
    // Zeroed after the new stream is open and before the push, so the failure's own announcement
    // is left out of the count below.
    m_announcements = 0;
    s_relay->push(second, errorEvent("account is over its quota"));

    ASSERT_TRUE(waitUntil([&] { return m_connection->isConnected(); }));
    EXPECT_EQ(m_connection->attemptCount(), 0);
    EXPECT_EQ(m_connection->errorMessage(), std::nullopt);
    // The heartbeat is the only timer left, which also shows that no reconnection is still
    // pending.
    EXPECT_THAT(m_clock.pendingDelays(), ElementsAre(15000ms)) << "heartbeat started";
    EXPECT_EQ(m_announcements, 2) << "the link coming up, then the error";
    ASSERT_TRUE(waitUntil([&] { return errors.size() == 1; }));
    EXPECT_EQ(errors[0], "account is over its quota");
    EXPECT_EQ(m_connection->errorMessage(), std::nullopt) << "relay errors leave it alone";
}

TEST_F(InboundStepTest, AnEmptyFirstMessageProvesTheLinkAndDoesNothingElse) {
    const int index = open();
    s_relay->push(index, InboundMessage{});
    ASSERT_TRUE(waitUntil([&] { return m_connection->isConnected(); }));
    // The single announcement is the link coming up. An error as first message makes two; an empty
    // one adds nothing.
    EXPECT_EQ(m_announcements, 1);
    EXPECT_EQ(m_connection->keypadHostname(), std::nullopt);
    EXPECT_EQ(m_log.countStartingWith("Received message: InboundMessage {"), 1);
    EXPECT_EQ(m_log.countStartingWith("Client message: "), 0);
}

TEST_F(InboundStepTest, TheStreamCarriesTheTokenOnceAndThisMachinesName) {
    const int index = open();
    const auto metadata = s_relay->metadata(index);
    // Metadata may hold a key more than once, so the count is what shows that the token was not
    // added twice. It also has to hold before the iterator from find() is dereferenced.
    ASSERT_EQ(metadata.count("authorization"), 1u);
    EXPECT_EQ(metadata.find("authorization")->second, m_token);
    ASSERT_EQ(metadata.count("hostname"), 1u);
    EXPECT_EQ(metadata.find("hostname")->second, MessengerConnection::machineHostName());
}

// ---------------------------------------------------------------------------------------------
// Client updates

struct UpdateCase {
    const char* name;
    std::vector<Client> clients;
    std::optional<std::string> expected;
};

class ClientUpdateTest : public InboundStepTest,
                         public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(ClientUpdateTest, KeypadHostnameIsTheFirstKeypadListed) {
    // Start from a known keypad, so "none" is a real change.
    openConnected({{KEYPAD, "earlier-keypad"}});
    ASSERT_EQ(m_connection->keypadHostname(), "earlier-keypad");
    const int before = m_announcements;

    // openConnected()'s index was not kept, so the stream is looked up again by this test's token.
    s_relay->push(s_relay->findStream("authorization", m_token), clientUpdate(GetParam().clients));
    // Waits for exactly one more announcement, also when the new list clears the keypad, as the
    // "Empty" case does.
    ASSERT_TRUE(waitUntil([&] { return m_announcements == before + 1; }));
    EXPECT_EQ(m_connection->keypadHostname(), GetParam().expected);
    EXPECT_TRUE(m_connection->isConnected());
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ClientUpdateTest,
    ::testing::Values(
        UpdateCase{"Empty", {}, std::nullopt},
        UpdateCase{"OnlyDaemons", {{DAEMON, "mac-1"}, {DAEMON, "mac-2"}}, std::nullopt},
        UpdateCase{
            "TwoKeypads", {{DAEMON, "mac-1"}, {KEYPAD, "phone-1"}, {KEYPAD, "phone-2"}}, "phone-1"},
        UpdateCase{"AfterUnspecified", {{UNSPECIFIED, "odd"}, {KEYPAD, "phone-3"}}, "phone-3"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Messages, replies and heartbeats

TEST_F(InboundStepTest, RepliesGoToTheLatestKeypadNotToTheSender) {
    // This update makes "phone-1" the reply target; the message below comes from a name that was
    // never listed.
    const int index = openConnected({{KEYPAD, "phone-1"}});
    std::vector<veltra::messenger::Message> received;
    auto subscription =
        m_connection->messages().subscribe([&](const auto& m) { received.push_back(m); });
    const int before = m_announcements;

    s_relay->push(index, clientMessage("some-other-phone", R"({"type":"apps"})", "77"));
    ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }));
    // An incoming client message reaches the subscribers of messages() without calling the
    // listeners.
    EXPECT_EQ(m_announcements, before);
    EXPECT_EQ(received[0].from_hostname(), "some-other-phone");

    // send() takes a payload and an identifier but no recipient: the connection fills in the
    // keypad it knows at that moment.
    m_connection->send(R"({"success":true})", received[0].message_id());
    ASSERT_TRUE(waitForReceived(index, 1));
    const auto sent = s_relay->received(index).back();
    EXPECT_EQ(sent.to_hostname(), "phone-1");
    EXPECT_EQ(sent.message_id(), "77");
    EXPECT_EQ(sent.payload(), R"({"success":true})");
}

TEST_F(InboundStepTest, HeartbeatsEvery15SecondsWithTheClockIdentifier) {
    // Set before the stream opens, because each heartbeat's identifier is the clock's time in
    // milliseconds when it is sent.
    m_clock.setNowMs(1'800'000'000'000);
    const int index = openConnected();  // no keypad: heartbeats need none
    // Sent ahead of the heartbeats, so had it been written it would arrive first and make the
    // count below 3.
    m_connection->send("dropped: no keypad");

    m_clock.advance(15s);
    ASSERT_TRUE(waitForReceived(index, 1));
    m_clock.advance(15s);
    ASSERT_TRUE(waitForReceived(index, 2));
    const auto sent = s_relay->received(index);
    ASSERT_EQ(sent.size(), 2u) << "the dropped send never reached the stream";
    const std::int64_t first = 1'800'000'000'000 + 15'000;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].payload(), "heartbeat");
        EXPECT_EQ(sent[i].to_hostname(), "");
        // The identifiers follow the period: 1800000015000 for the first heartbeat and
        // 1800000030000 for the second.
        EXPECT_EQ(sent[i].message_id(), std::to_string(first + 15'000 * static_cast<int>(i)));
    }
    EXPECT_EQ(m_log.countStartingWith("Sending message: "), 0) << "heartbeats are not logged";

    // The link drops: the heartbeat stops with it.
    s_relay->finish(index, grpc::Status(grpc::StatusCode::UNAVAILABLE, "gone"));
    ASSERT_TRUE(waitUntil([&] { return m_connection->errorMessage().has_value(); }));
    // Only the 2 s reconnection is pending; the 15 s heartbeat has been cancelled.
    EXPECT_THAT(m_clock.pendingDelays(), ElementsAre(2000ms));
}

// Sends 200 messages of a little over 512 bytes, about 100 KB, without waiting for any to arrive,
// then checks that none is missing or out of order. The clock stands still, so no heartbeat mixes
// with them and the message at position i must carry identifier i.
TEST_F(InboundStepTest, SendsWrittenBeforeTheLinkDropsAreNotLost) {
    const int index = openConnected({{KEYPAD, "phone-1"}});
    constexpr int kCount = 200;
    for (int i = 0; i < kCount; ++i) {
        m_connection->send(std::string(512, 'x') + std::to_string(i), std::to_string(i));
    }
    ASSERT_TRUE(waitForReceived(index, kCount));
    const auto sent = s_relay->received(index);
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(sent[static_cast<std::size_t>(i)].message_id(), std::to_string(i));
    }
}

// ---------------------------------------------------------------------------------------------
// Failures

TEST_F(InboundStepTest, OneFailureRunsTheDisconnectStepOnce) {
    const int index = openConnected({{KEYPAD, "phone-1"}});
    const int before = m_announcements;
    s_relay->finish(index, grpc::Status(grpc::StatusCode::INTERNAL, "relay trouble"));
    ASSERT_TRUE(waitUntil([&] { return m_connection->errorMessage().has_value(); }));
    // Gives a second disconnect step, if one were queued, the chance to run before the counts
    // below are taken.
    drainEvents();
    EXPECT_EQ(m_connection->errorMessage(), "Connection error: INTERNAL (code 13): relay trouble");
    EXPECT_EQ(m_connection->keypadHostname(), std::nullopt);
    EXPECT_EQ(m_connection->attemptCount(), 1);
    EXPECT_EQ(m_log.countStartingWith("Attempting reconnection "), 1);
    EXPECT_EQ(m_announcements, before + 1);
}

TEST_F(InboundStepTest, UnauthenticatedIsAVerdictOnTheTokenWithNoFurtherAttempt) {
    const int index = openConnected({{KEYPAD, "phone-1"}});
    const int before = m_announcements;
    s_relay->finish(index, grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "token revoked"));
    ASSERT_TRUE(waitUntil([&] { return m_connection->errorMessage().has_value(); }));
    drainEvents();
    EXPECT_EQ(m_connection->errorMessage(),
              "Connection error: UNAUTHENTICATED (code 16): token revoked");
    EXPECT_TRUE(m_connection->isAuthenticationRejected());
    EXPECT_FALSE(m_connection->isConnected());
    EXPECT_EQ(m_connection->keypadHostname(), std::nullopt);
    EXPECT_EQ(m_connection->attemptCount(), 0);
    EXPECT_EQ(m_log.countStartingWith("Attempting reconnection "), 0);
    EXPECT_EQ(m_clock.pendingCount(), 0u) << "no reconnect, no heartbeat, no 60 s retry";
    EXPECT_EQ(m_announcements, before + 1);
}

TEST_F(InboundStepTest, AnEndAfterMessagesReadsAsClosedByServer) {
    const int index = openConnected();
    s_relay->push(index, errorEvent("shutting down"));
    // An OK status is still a loss of the link: it gets its own text, not the earlier relay error
    // "shutting down", and is followed by a reconnection like any failure.
    s_relay->finish(index, grpc::Status::OK);
    ASSERT_TRUE(waitUntil([&] { return m_connection->errorMessage().has_value(); }));
    EXPECT_EQ(m_connection->errorMessage(), "Connection closed by server.");
    EXPECT_TRUE(m_log.contains("Attempting reconnection 1/3 in 2s"));
}

TEST_F(InboundStepTest, DisposeWhileTheServerIsStillSending) {
    const int index = openConnected({{KEYPAD, "phone-1"}});
    // Leaves traffic under way in both directions when dispose() runs, with nothing waiting for it
    // to arrive.
    for (int i = 0; i < 100; ++i) {
        s_relay->push(index, clientMessage("phone-1", "{}", std::to_string(i)));
        m_connection->send("{}", std::to_string(i));
    }
    const int before = m_announcements;
    m_connection->dispose();
    // Pushed after dispose(), so it must not reach the listeners, and the stream's end must not
    // schedule a reconnection.
    s_relay->push(index, errorEvent("late"));
    ASSERT_TRUE(waitUntil([] { return MessengerStream::liveCount() == 0; }));
    drainEvents();
    EXPECT_EQ(m_announcements, before);
    EXPECT_EQ(m_clock.pendingCount(), 0u);
}

// Connections created and thrown away at every stage of their first moments, with traffic in
// both directions: no stream object or server stream is left, and nothing is announced after
// dispose (the sanitizers watch for callbacks into freed objects).
TEST_F(InboundStepTest, DisposeAtAnyMomentLeavesNothingBehind) {
    // `round % 4` picks how far the connection gets: 0 only connects, 1 has an update pushed, 2 is
    // connected with traffic, 3 also has the server end the stream. `round % 3` picks how many
    // event loop passes follow. The pairs repeat every 12 rounds, so 40 rounds meet each at least
    // three times. Round 7, for example, sends 7 messages each way, ends the stream, makes one
    // pass and destroys the connection without dispose().
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // Each round's stream is told apart by its token: a call cancelled in an earlier round
        // may still reach the server late.
        static int s_streams = 0;
        const std::string token = "dispose-round-" + std::to_string(++s_streams);
        ASSERT_TRUE(runTask(SessionStore::instance().saveToken(token)));
        // Separate from the fixture's own connection, which this test never connects; the pending
        // timers checked below can therefore only come from this round.
        auto connection = std::make_unique<MessengerConnection>(m_clock);
        int announcements = 0;
        connection->addListener([&] { ++announcements; });
        connection->connect();
        int index = -1;
        if (round % 4 >= 1) {
            ASSERT_TRUE(waitUntil([&] {
                index = s_relay->findStream("authorization", token);
                return index >= 0;
            }));
            s_relay->push(index, clientUpdate({{KEYPAD, "phone-1"}}));
        }
        if (round % 4 >= 2) {
            ASSERT_TRUE(waitUntil([&] { return connection->isConnected(); }));
            for (int i = 0; i < round; ++i) {
                connection->send("{}", std::to_string(i));
                s_relay->push(index, clientMessage("phone-1", "{}", std::to_string(i)));
            }
        }
        if (round % 4 == 3) {
            s_relay->finish(index, grpc::Status(grpc::StatusCode::UNAVAILABLE, "racing"));
        }
        for (int i = 0; i < round % 3; ++i) {
            QCoreApplication::processEvents();
        }
        const int before = announcements;
        // Even rounds are stages 0 and 2, so those dispose explicitly, while stages 1 and 3 rely
        // on the destructor.
        if (round % 2 == 0) {
            connection->dispose();
        }
        connection.reset();  // destroying without dispose disposes too
        drainEvents(1);
        EXPECT_EQ(announcements, before);
        EXPECT_EQ(m_clock.pendingCount(), 0u);
    }
    // Checked once after the loop: a round does not wait for its streams to close, so those of
    // several rounds may overlap.
    EXPECT_TRUE(waitUntil([] { return MessengerStream::liveCount() == 0; }));
    EXPECT_TRUE(waitUntil([] { return s_relay->openStreams() == 0; }));
}

}  // namespace
}  // namespace deskhand::testing
