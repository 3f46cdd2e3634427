// A link that goes silent without closing: a proxy between this machine and the local Relay
// service stops forwarding. The channel's keep-alive pings find the transport dead, the stream
// ends and the connection leaves "connected"; once the proxy forwards again, the reconnection
// gets through. Keep-alive runs at test speed (pings after 1 s without reads, 1 s to answer),
// and so do the heartbeats (the manual clock's 15 s pass every 400 ms), against a relay with
// gRPC's default ping policy: it accepts the pings because the stream carries heartbeats
// between them.
#include <gmock/gmock.h>

#include <QDeadlineTimer>
#include <functional>

#include "auth.pb.h"
#include "core/account/session_backends.h"
#include "core/account/session_store.h"
#include "core/messenger/messenger_connection.h"
#include "core/messenger/messenger_stream.h"
#include "core/platform/logs.h"
#include "core/platform/scheduler.h"
#include "core/platform/system_events.h"
#include "core/relay/relay_channel.h"
#include "tests/messenger/keypad_peer.h"
#include "tests/support/event_loop.h"
#include "tests/support/freezing_proxy.h"
#include "tests/support/local_relay.h"

namespace deskhand::testing {
namespace {

using namespace std::chrono_literals;

class DeadLinkTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        // gRPC's server default: pings less than 5 minutes apart are accepted only when data
        // arrived in between.
        s_relay = new LocalRelay(std::chrono::minutes(5));
        s_proxy = new FreezingProxy(s_relay->port());
        RelayChannel::setKeepaliveForTesting({1000ms, 1000ms});
        RelayChannel::instance().configure(s_proxy->address());
    }
    static void TearDownTestSuite() {
        delete s_proxy;
        delete s_relay;
    }

    void SetUp() override {
        SessionStore::instance().setBackendForTesting(std::make_unique<MemorySessionBackend>());
        runTask(SessionStore::instance().open());
        ASSERT_TRUE(runTask(SessionStore::instance().saveToken(
            relay().issueToken(kEmail, veltra::auth::CLIENT_TYPE_DESKHAND))));
        m_connection = std::make_unique<MessengerConnection>(m_clock, &m_events);
    }
    void TearDown() override {
        s_proxy->thaw();
        if (m_connection) {
            m_connection->dispose();
            m_connection.reset();
        }
        EXPECT_TRUE(waitUntil([] { return MessengerStream::liveCount() == 0; }));
    }

    static LocalRelay& relay() { return *s_relay; }

    // Lets real time pass with a heartbeat every 400 ms while the connection is up; true when
    // done holds within the limit.
    bool heartbeatUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        QDeadlineTimer deadline(limit);
        while (!done() && !deadline.hasExpired()) {
            waitUntil(done, 400ms);
            if (m_connection->isConnected()) {
                m_clock.advance(MessengerConnection::kHeartbeatPeriod);
            }
        }
        return done();
    }
    static FreezingProxy& proxy() { return *s_proxy; }

    static constexpr const char* kEmail = "silent@example.com";
    static inline LocalRelay* s_relay = nullptr;
    static inline FreezingProxy* s_proxy = nullptr;

    consolelog::Capture m_log;
    ManualScheduler m_clock;
    SystemEvents m_events;
    std::unique_ptr<MessengerConnection> m_connection;
};

TEST_F(DeadLinkTest, AStreamOnASilentLinkEndsAndReconnectsOnceTheLinkCarriesAgain) {
    MessengerConnection& connection = *m_connection;
    connection.connect();
    ASSERT_TRUE(waitUntil([&] { return connection.isConnected(); }));
    // A keypad on the relay directly, so that what reaches this machine is told apart.
    KeypadPeer keypad(relay().address(),
                      relay().issueToken(kEmail, veltra::auth::CLIENT_TYPE_KEYPAD), "phone");
    ASSERT_TRUE(waitUntil([&] { return connection.keypadHostname() == "phone"; }));

    proxy().freeze();
    // Nothing closes: only the unanswered pings can tell. (Without them this waits forever.)
    ASSERT_TRUE(heartbeatUntil([&] { return !connection.isConnected(); }, 20s))
        << "still connected on a dead link";
    ASSERT_TRUE(connection.errorMessage().has_value());
    EXPECT_THAT(*connection.errorMessage(), ::testing::StartsWith("Connection error: "));
    EXPECT_TRUE(m_log.contains("Attempting reconnection 1/3 in 2s"));

    proxy().thaw();
    m_clock.advance(2s);
    EXPECT_TRUE(m_log.contains("Reconnecting to gRPC server..."));
    // The reconnect path takes over: its first attempt, or (when that one still meets the old
    // transport closing, as happens on a loaded machine) one of its later ones.
    ASSERT_TRUE(waitUntil([&] {
        if (connection.isConnected())
            return true;
        for (const auto delay : m_clock.pendingDelays()) {
            if (delay <= 6s) {
                m_clock.advance(delay);
                break;
            }
        }
        return false;
    })) << connection.errorMessage().value_or("");
    EXPECT_FALSE(connection.hasGivenUp());
    ASSERT_TRUE(waitUntil([&] { return connection.keypadHostname() == "phone"; }));

    // The new stream carries the keypad's command.
    std::vector<std::string> payloads;
    auto subscription =
        connection.messages().subscribe([&](const auto& m) { payloads.push_back(m.payload()); });
    keypad.send(MessengerConnection::machineHostName(), "{\"type\":\"get_running_apps\"}", "9");
    ASSERT_TRUE(waitUntil([&] { return payloads.size() == 1; }));
}

TEST_F(DeadLinkTest, AnAnsweringLinkStaysConnectedThroughManyPings) {
    MessengerConnection& connection = *m_connection;
    connection.connect();
    ASSERT_TRUE(waitUntil([&] { return connection.isConnected(); }));
    // Many ping intervals with the relay sending nothing: the pings are answered, and the relay
    // accepts them at this rate.
    const auto before = relay().receivedFrom(MessengerConnection::machineHostName()).size();
    heartbeatUntil([] { return false; }, 6s);
    EXPECT_GE(relay().receivedFrom(MessengerConnection::machineHostName()).size(), before + 10);
    EXPECT_TRUE(connection.isConnected()) << connection.errorMessage().value_or("");
    EXPECT_FALSE(m_log.contains("Attempting reconnection"));
}

}  // namespace
}  // namespace deskhand::testing
