#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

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
#include "tests/support/local_relay.h"

namespace deskhand::testing {

inline constexpr const char* kStreamMethod = "/veltra.messenger.MessengerService/Stream";

// One local Relay service for the whole test program (the program's channel is configured
// once), a fresh account and stored session per test, a manual clock for the connection's
// timers, and keypads that join the account on demand.
class MessengerTest : public ::testing::Test {
public:
    // One relay for the whole program (parameterised suites included): the program's channel
    // is configured once. The environment below stops it at the end.
    static void SetUpTestSuite() {
        if (!s_relay) {
            s_relay = new LocalRelay();
            RelayChannel::instance().configure(s_relay->address());
        }
    }
    static void shutDown() {
        delete s_relay;
        s_relay = nullptr;
    }

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_email = std::string(info->name()) + "." + std::to_string(++s_counter) + "@example.com";
        for (auto& c : m_email) {
            if (c == '/') {
                c = '.';
            }
        }
        relay().addAccount(m_email);
        relay().clearFaults();
        m_token = relay().issueToken(m_email, veltra::auth::CLIENT_TYPE_DESKHAND);
        SessionStore::instance().setBackendForTesting(std::make_unique<MemorySessionBackend>());
        runTask(SessionStore::instance().open());
        ASSERT_TRUE(runTask(SessionStore::instance().saveToken(m_token)));
    }

    void TearDown() override {
        if (m_connection) {
            m_connection->dispose();
            m_connection.reset();
        }
        m_keypads.clear();
        relay().clearFaults();
        // Every stream object goes away once gRPC has finished its call.
        EXPECT_TRUE(waitUntil([] { return MessengerStream::liveCount() == 0; }))
            << MessengerStream::liveCount() << " stream(s) still alive";
        EXPECT_TRUE(waitUntil([] { return relay().openStreamCount() == 0; }))
            << relay().openStreamCount() << " stream(s) still open at the relay";
        drainEvents();
    }

    static LocalRelay& relay() { return *s_relay; }

    MessengerConnection& connection() {
        if (!m_connection) {
            m_connection = std::make_unique<MessengerConnection>(m_clock, &m_systemEvents);
            m_connection->addListener([this] { ++m_announcements; });
        }
        return *m_connection;
    }

    // Connects and waits until the first inbound message has proved the link.
    void connectAndWait() {
        connection().connect();
        ASSERT_TRUE(waitUntil([this] { return m_connection->isConnected(); }))
            << "not connected: " << m_connection->errorMessage().value_or("(no error)");
    }

    bool waitForError() {
        return waitUntil([this] { return m_connection->errorMessage().has_value(); });
    }

    // A keypad of the same account; waits until this connection has heard of it.
    KeypadPeer& addKeypad(const std::string& hostname) {
        const auto token = relay().issueToken(m_email, veltra::auth::CLIENT_TYPE_KEYPAD);
        m_keypads.push_back(std::make_unique<KeypadPeer>(relay().address(), token, hostname));
        EXPECT_TRUE(waitUntilReceived("hostname: \"" + hostname + "\""));
        return *m_keypads.back();
    }

    // Waits for a "Received message: " line containing text, after the ones already seen.
    bool waitUntilReceived(const std::string& text) {
        return waitUntil([&] {
            const auto& lines = m_log.lines();
            for (std::size_t i = m_seenLines; i < lines.size(); ++i) {
                if (lines[i].rfind("Received message: ", 0) == 0 &&
                    lines[i].find(text) != std::string::npos) {
                    m_seenLines = i + 1;
                    return true;
                }
            }
            return false;
        });
    }

    std::vector<Scheduler::Duration> pendingTimers() const { return m_clock.pendingDelays(); }

    static LocalRelay* s_relay;
    static inline int s_counter = 0;

    consolelog::Capture m_log;
    ManualScheduler m_clock;
    SystemEvents m_systemEvents;  // no system sources: tests publish the events themselves
    std::string m_email;
    std::string m_token;
    std::unique_ptr<MessengerConnection> m_connection;
    std::vector<std::unique_ptr<KeypadPeer>> m_keypads;
    int m_announcements = 0;
    std::size_t m_seenLines = 0;
};

inline LocalRelay* MessengerTest::s_relay = nullptr;

class LocalRelayEnvironment : public ::testing::Environment {
public:
    void TearDown() override { MessengerTest::shutDown(); }
};
inline const auto* const g_localRelayEnvironment =
    ::testing::AddGlobalTestEnvironment(new LocalRelayEnvironment);

}  // namespace deskhand::testing
