// The startup gate against the local Relay service: which page follows which account state,
// one connection and engine per signed-in period, failed initialisation and pushed pages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <stdexcept>

#include "core/engine/fulfillment_engine.h"
#include "core/relay/service_clients.h"
#include "core/screens/home_screen.h"
#include "core/screens/sign_in_screen.h"
#include "core/startup/app_root.h"
#include "core/startup/gate_pages.h"
#include "core/startup/signed_in_branch.h"
#include "core/ui/style.h"
#include "tests/startup/gate_fixture.h"

namespace deskhand::testing {
namespace {

using Page = StartupGate::Page;
using namespace std::chrono_literals;

constexpr char kAuthedHuman[] = "/veltra.auth.AuthService/AuthedHuman";
constexpr char kGetConfig[] = "/veltra.keypad.KeypadService/GetConfig";

TEST_F(GateTest, AStoredTokenTheRelayAcceptsLeadsFromPendingStraightToHome) {
    storeValidSession();
    showGate();

    EXPECT_EQ(m_initialPage, Page::Pending);
    ASSERT_NE(window().findChild<QWidget*>("pendingIndicator"), nullptr);
    ASSERT_TRUE(waitForPage(Page::SignedIn));
    relay().clearFaults();

    EXPECT_EQ(m_pages, (std::vector<Page>{Page::SignedIn})) << "the sign-in screen never shows";
    auto* home = window().findChild<HomeScreen*>("HomeScreen");
    ASSERT_NE(home, nullptr);
    EXPECT_TRUE(home->isVisible());
    ASSERT_NE(gate().signedInBranch(), nullptr);
    EXPECT_EQ(&gate().signedInBranch()->home(), home);
}

TEST_F(GateTest, WithoutAStoredSessionTheSignInScreenFollowsPending) {
    showGate();

    ASSERT_TRUE(waitForPage(Page::SignedOut));
    EXPECT_EQ(m_pages, (std::vector<Page>{Page::SignedOut}));
    EXPECT_EQ(gate().signedInBranch(), nullptr);
    auto* screen = window().findChild<SignInScreen*>("SignInScreen");
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->isVisible());
}

TEST_F(GateTest, NotificationsWhileSignedInKeepTheSamePair) {
    storeValidSession();
    showGate();
    ASSERT_TRUE(waitForPage(Page::SignedIn));
    SignedInBranch* branch = gate().signedInBranch();
    MessengerConnection* connection = &branch->connection();
    FulfillmentEngine* engine = &branch->engine();

    // Changes that leave the user in place: an error cleared, a request with its loading flag.
    account().clearError();
    EXPECT_TRUE(runTask(account().requestCode(m_email)));
    drainEvents();

    EXPECT_EQ(gate().signedInBranch(), branch);
    EXPECT_EQ(&gate().signedInBranch()->connection(), connection);
    EXPECT_EQ(&gate().signedInBranch()->engine(), engine);
    EXPECT_FALSE(connection->isDisposed());
    EXPECT_FALSE(engine->isDisposed());
    EXPECT_EQ(m_pages, (std::vector<Page>{Page::SignedIn}));
}

TEST_F(GateTest, SignOutDisposesThePairAndTheNextSignInGetsAFreshOneThatServes) {
    storeValidSession();
    showGate();
    ASSERT_TRUE(waitForPage(Page::SignedIn));
    QPointer<SignedInBranch> first = gate().signedInBranch();
    MessengerConnection& firstConnection = first->connection();
    FulfillmentEngine& firstEngine = first->engine();

    // The first pair works: the home screen connects it after its first frame, its heartbeat
    // reaches the relay and the monitor polls the host.
    ASSERT_TRUE(waitUntil([&] { return firstConnection.isConnected(); }));
    ASSERT_TRUE(firstEngine.isMonitoring());
    const int heartbeatsBefore = heartbeatsReceived();
    m_clock.advance(MessengerConnection::kHeartbeatPeriod);
    ASSERT_TRUE(waitUntil([&] { return heartbeatsReceived() == heartbeatsBefore + 1; }));
    // Host calls reach the channel from the event loop.
    ASSERT_TRUE(waitUntil([&] { return m_host->calls > 0; }));

    runTask(account().signOut());
    ASSERT_TRUE(waitForPage(Page::SignedOut));
    EXPECT_TRUE(first.isNull() || first->isDisposed());
    ASSERT_TRUE(relay().waitForOpenStreams(0));
    drainEvents();

    // Nothing of the first pair runs any more: no heartbeat, no monitor tick.
    const int heartbeatsAfterSignOut = heartbeatsReceived();
    const int hostCallsAfterSignOut = m_host->calls;
    m_clock.advance(MessengerConnection::kHeartbeatPeriod * 2);
    drainEvents();
    EXPECT_EQ(heartbeatsReceived(), heartbeatsAfterSignOut);
    EXPECT_EQ(m_host->calls, hostCallsAfterSignOut);
    EXPECT_EQ(m_clock.pendingCount(), 0u) << "no timer of the first pair is left";

    signInWithCode();
    ASSERT_TRUE(waitForPage(Page::SignedIn));
    drainEvents();
    SignedInBranch* second = gate().signedInBranch();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(first.isNull()) << "the first branch has been deleted";
    EXPECT_FALSE(second->connection().isDisposed());
    EXPECT_FALSE(second->engine().isDisposed());

    // The new pair serves: exactly one stream, one heartbeat per period, polling again.
    ASSERT_TRUE(waitUntil([&] { return second->connection().isConnected(); }));
    EXPECT_EQ(relay().openStreamCount(), 1);
    const int heartbeatsOfSecond = heartbeatsReceived();
    m_clock.advance(MessengerConnection::kHeartbeatPeriod);
    ASSERT_TRUE(waitUntil([&] { return heartbeatsReceived() == heartbeatsOfSecond + 1; }));
    EXPECT_TRUE(waitUntil([&] { return m_host->calls > hostCallsAfterSignOut; }));
    EXPECT_EQ(m_pages, (std::vector<Page>{Page::SignedIn, Page::SignedOut, Page::SignedIn}));
}

TEST_F(GateTest, AnAuthenticationFailureOnHomeLeadsToTheSignInScreenWithItsText) {
    storeValidSession();
    showGate();
    ASSERT_TRUE(waitForPage(Page::SignedIn));
    QPointer<SignedInBranch> branch = gate().signedInBranch();

    // The relay stops accepting the token: the next call is answered UNAUTHENTICATED.
    relay().failNext(kGetConfig, 16, "token revoked");
    KeypadServiceClient keypad;
    const auto result = runTask(keypad.GetConfig(veltra::keypad::GetConfigRequest()));
    EXPECT_FALSE(result.ok());

    ASSERT_TRUE(waitForPage(Page::SignedOut));
    EXPECT_TRUE(branch.isNull() || branch->isDisposed());
    EXPECT_EQ(account().errorText(), "Authentication failed");
    EXPECT_FALSE(SessionStore::instance().hasToken());
    auto* screen = window().findChild<SignInScreen*>("SignInScreen");
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->isVisible());
}

TEST_F(GateTest, RetryAfterAFailedInitialisationRunsItAgainThroughPending) {
    storeValidSession();
    int runs = 0;
    StartupGate::Options options;
    options.initialise = [this, &runs]() -> Task<void> {
        if (++runs == 1)
            throw std::runtime_error("preferences unreadable");
        co_await account().initialise();
    };
    showGate(std::move(options));

    ASSERT_TRUE(waitForPage(Page::Failed));
    auto* text = window().findChild<QLabel*>("failedText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "Failed to initialize app");
    auto* retry = gate().content()->findChild<QPushButton*>("retryButton");
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->accessibleName(), "Retry");
    // Keyboard alone: the button has focus once the page is up, and Space presses it.
    ASSERT_TRUE(waitUntil([&] { return retry->hasFocus(); }));
    QTest::keyClick(retry, Qt::Key_Space);

    ASSERT_TRUE(waitForPage(Page::SignedIn));
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(m_pages, (std::vector<Page>{Page::Failed, Page::Pending, Page::SignedIn}));
}

TEST_F(GateTest, RetryCanBePressedAgainAfterEachFailure) {
    int runs = 0;
    StartupGate::Options options;
    options.initialise = [&runs]() -> Task<void> {
        ++runs;
        throw std::runtime_error("still broken");
        co_return;
    };
    showGate(std::move(options));
    for (int attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(waitForPage(Page::Failed));
        EXPECT_EQ(runs, attempt);
        gate().retry();
    }
    ASSERT_TRUE(waitForPage(Page::Failed));
    EXPECT_EQ(runs, 4);
}

TEST_F(GateTest, APushedPageStaysWhenTheGateChangesUnderneathIt) {
    storeValidSession();
    showGate();
    ASSERT_TRUE(waitForPage(Page::SignedIn));
    auto* editor = new QLabel("editor");
    navigator().push("/edit", editor);
    QPointer<QLabel> alive(editor);

    runTask(account().signOut());
    ASSERT_TRUE(waitForPage(Page::SignedOut));
    drainEvents();

    EXPECT_FALSE(alive.isNull());
    EXPECT_EQ(navigator().topRoute(), "/edit");
    EXPECT_EQ(window().currentWidget(), editor);

    ASSERT_TRUE(navigator().pop());
    EXPECT_EQ(window().currentWidget(), &gate());
    auto* screen = window().findChild<SignInScreen*>("SignInScreen");
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->isVisible());
}

TEST_F(GateTest, TheRootIsTheApplicationElementOverTheAccountScopeAndTheGate) {
    AppRoot::applyApplicationElement(*qApp);
    EXPECT_EQ(QApplication::applicationDisplayName(), "Deskhand");
    EXPECT_EQ(QLocale().name(), "en_US");
    EXPECT_EQ(qApp->palette().color(QPalette::Highlight), ui::systemBlue());

    AppRoot root(AppRoot::Options{"https://example.com/legal", "https://example.com/docs"},
                 m_clock);
    EXPECT_EQ(root.windowTitle(), "Deskhand");
    EXPECT_EQ(root.navigator().depth(), 0);
    EXPECT_EQ(root.navigator().topPage(), &root.gate());
    root.resize(480, 640);
    root.show();
    ASSERT_TRUE(waitUntil([&] { return root.gate().page() == Page::SignedOut; }));
    EXPECT_TRUE(root.findChild<SignInScreen*>("SignInScreen")->isVisible());
}

}  // namespace
}  // namespace deskhand::testing
