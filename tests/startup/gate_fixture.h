#pragma once

#include <gtest/gtest.h>

#include <QStackedWidget>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "auth.pb.h"
#include "core/account/account_state.h"
#include "core/account/session_backends.h"
#include "core/account/session_store.h"
#include "core/config/editor_draft.h"
#include "core/messenger/messenger_connection.h"
#include "core/messenger/messenger_stream.h"
#include "core/platform/scheduler.h"
#include "core/relay/relay_channel.h"
#include "core/relay/service_clients.h"
#include "core/startup/startup_gate.h"
#include "core/ui/navigator.h"
#include "tests/support/event_loop.h"
#include "tests/support/local_relay.h"
#include "toolkit/method_channel.h"

namespace deskhand::testing {

// Counts the calls that reach the host channel (the engine's monitor polls it) and answers
// each with an error, as a system with nothing in front would.
class CountingHost : public toolkit::MethodCallDelegate {
public:
    void handleMethodCall(const toolkit::MethodCall&, toolkit::ResultCallback result) override {
        ++calls;
        result(toolkit::MethodResult::error("NO_ACTIVE_APP", "No active application"));
    }
    int calls = 0;
};

// The gate in a window against the local Relay service over TLS: one relay for the program,
// a fresh account, store and account state per test, a manual clock for every program timer.
class GateTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        if (!s_relay)
            s_relay = new LocalRelay();
    }
    static void shutDown() {
        delete s_relay;
        s_relay = nullptr;
    }

    void SetUp() override {
        RelayChannel::instance().resetForTesting();
        RelayChannel::instance().configure(relay().address());
        relay().clearFaults();
        Scheduler::setInstance(&m_clock);
        EditorDrafts::setDirectoryForTesting(m_drafts.path());
        m_host = std::make_shared<CountingHost>();
        toolkit::Messenger::shared().setMethodCallDelegate("hostreach", m_host);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_email = std::string(info->name()).substr(0, 40) + "." + std::to_string(++s_counter) +
                  "@example.com";
        SessionStore::instance().setBackendForTesting(std::make_unique<MemorySessionBackend>());
        runTask(SessionStore::instance().open());
        m_account = std::make_unique<AccountState>();
    }

    void TearDown() override {
        m_window.reset();
        m_account.reset();
        drainEvents();
        // A call still waiting for a connection holds a timer of m_clock: each runs out first.
        EXPECT_TRUE(waitUntil([&] {
            if (detail::openUnaryCalls() == 0)
                return true;
            for (const auto delay : m_clock.pendingDelays())
                m_clock.advance(delay);
            return false;
        }));
        EXPECT_TRUE(waitUntil([] { return MessengerStream::liveCount() == 0; }));
        EXPECT_TRUE(relay().waitForOpenStreams(0));
        toolkit::Messenger::shared().setMethodCallDelegate("hostreach", nullptr);
        Scheduler::setInstance(nullptr);
        relay().clearFaults();
        drainEvents();
    }

    static LocalRelay& relay() { return *s_relay; }
    AccountState& account() { return *m_account; }
    StartupGate& gate() { return *m_gate; }
    ui::Navigator& navigator() { return *m_navigator; }
    QStackedWidget& window() { return *m_window; }

    // A session the relay accepts, stored as a previous run would have left it.
    std::string storeValidSession() {
        ensureAccount();
        const std::string token = relay().issueToken(m_email, veltra::auth::CLIENT_TYPE_DESKHAND);
        EXPECT_TRUE(runTask(SessionStore::instance().saveToken(token)));
        EXPECT_TRUE(runTask(SessionStore::instance().saveEmail(m_email)));
        return token;
    }

    // Builds the window with the gate as its bottom page and shows it, which starts the gate.
    void showGate(StartupGate::Options options = {}) {
        m_window = std::make_unique<QStackedWidget>();
        m_window->resize(480, 640);
        m_navigator = std::make_unique<ui::Navigator>(*m_window);
        if (options.legalUrl.empty())
            options.legalUrl = "https://example.com/legal";
        if (options.docsUrl.empty())
            options.docsUrl = "https://example.com/docs";
        m_gate = new StartupGate(*m_account, *m_navigator, std::move(options), m_clock);
        QObject::connect(m_gate, &StartupGate::pageChanged, m_gate,
                         [this](StartupGate::Page page) { m_pages.push_back(page); });
        m_initialPage = m_gate->page();
        m_navigator->setRoot(m_gate);
        m_window->show();
    }

    bool waitForPage(StartupGate::Page page) {
        return waitUntil([&] { return m_gate->page() == page; });
    }

    // Signs in through the account state, with the code the relay mailed.
    void signInWithCode() {
        ensureAccount();
        ASSERT_TRUE(runTask(account().requestCode(m_email)));
        const auto code = relay().mailboxCode(m_email);
        ASSERT_TRUE(code.has_value());
        ASSERT_TRUE(runTask(account().verifyCode(*code, m_email)));
    }

    void ensureAccount() {
        if (!m_hasAccount)
            relay().addAccount(m_email, "Gate User");
        m_hasAccount = true;
    }

    // With the relay down, a call waits for a connection until its time limit on the program's
    // clock runs out: runs out each such limit, until pred holds.
    bool callsGiveUpUntil(const std::function<bool()>& pred) {
        return waitUntil([&] {
            if (pred())
                return true;
            runOutCallLimit();
            return false;
        });
    }
    void runOutCallLimit() {
        for (const auto delay : m_clock.pendingDelays()) {
            if (delay == AccountState::kRestoreTimeout || delay == AccountState::kSignOutTimeout) {
                m_clock.advance(delay);
                return;
            }
        }
    }

    int heartbeatsReceived() const {
        int count = 0;
        for (const auto& m : relay().receivedFrom(MessengerConnection::machineHostName())) {
            if (m.payload() == MessengerConnection::kHeartbeatPayload)
                ++count;
        }
        return count;
    }

    static LocalRelay* s_relay;
    static inline int s_counter = 0;

    ManualScheduler m_clock;
    QTemporaryDir m_drafts;  // the editor's drafts
    std::shared_ptr<CountingHost> m_host;
    std::string m_email;
    bool m_hasAccount = false;
    std::unique_ptr<AccountState> m_account;
    // Declared after the account state: the window (and the gate in it) goes first.
    std::unique_ptr<QStackedWidget> m_window;
    std::unique_ptr<ui::Navigator> m_navigator;
    StartupGate* m_gate = nullptr;
    StartupGate::Page m_initialPage = StartupGate::Page::Failed;
    std::vector<StartupGate::Page> m_pages;
};

inline LocalRelay* GateTest::s_relay = nullptr;

class GateRelayEnvironment : public ::testing::Environment {
public:
    void TearDown() override { GateTest::shutDown(); }
};
inline const auto* const g_gateRelayEnvironment =
    ::testing::AddGlobalTestEnvironment(new GateRelayEnvironment);

}  // namespace deskhand::testing
