// The offline page: a stored session that cannot reach the Relay service is kept, the gate
// says so with the error text, retries by itself and reaches home once the relay is back;
// "Sign out" forgets the session.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "core/startup/gate_pages.h"
#include "core/startup/offline_retry.h"
#include "tests/startup/gate_fixture.h"

namespace deskhand::testing {
namespace {

using Page = StartupGate::Page;
using namespace std::chrono_literals;

class OfflineGateTest : public GateTest {
protected:
    void TearDown() override {
        relay().restart();
        GateTest::TearDown();
    }

    OfflinePage* offlinePage() { return qobject_cast<OfflinePage*>(gate().content()); }

    // Moves the clock to the next timed attempt whenever none is under way (and runs out the
    // limit of one that waits for a connection), until pred holds.
    bool retryUntil(const std::function<bool()>& pred) {
        return waitUntil([&] {
            if (pred())
                return true;
            if (auto* page = offlinePage(); page && !page->isBusy() && gate().offlineRetry())
                m_clock.advance(gate().offlineRetry()->nextDelay());
            else
                runOutCallLimit();
            return false;
        });
    }
};

TEST_F(OfflineGateTest, KeepsTheTokenRetriesWithBackOffAndReachesHomeWhenTheRelayIsBack) {
    const std::string token = storeValidSession();
    relay().stop();
    showGate();

    ASSERT_TRUE(callsGiveUpUntil([&] { return gate().page() == Page::Offline; }));
    auto* page = offlinePage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(window().findChild<QLabel*>("offlineTitle")->text(),
              "Can't reach the Relay service.");
    EXPECT_FALSE(window().findChild<QLabel*>("offlineError")->text().isEmpty());
    EXPECT_EQ(SessionStore::instance().readToken(), token) << "the session is kept";
    ASSERT_NE(gate().offlineRetry(), nullptr);
    EXPECT_EQ(gate().offlineRetry()->nextDelay(), 2s);

    // A timed attempt that still finds no relay: the next one waits twice as long.
    m_clock.advance(2s);
    ASSERT_TRUE(callsGiveUpUntil([&] { return !page->isBusy(); }));
    EXPECT_EQ(gate().page(), Page::Offline);
    EXPECT_EQ(gate().offlineRetry()->nextDelay(), 4s);
    EXPECT_EQ(SessionStore::instance().readToken(), token);

    relay().restart();
    ASSERT_TRUE(retryUntil([&] { return gate().page() == Page::SignedIn; }));
    EXPECT_EQ(account().sessionToken(), token);
    EXPECT_EQ(std::count(m_pages.begin(), m_pages.end(), Page::SignedOut), 0)
        << "the sign-in screen never showed";
}

TEST_F(OfflineGateTest, RetryAndTabWorkFromTheKeyboard) {
    storeValidSession();
    relay().stop();
    showGate();
    ASSERT_TRUE(callsGiveUpUntil([&] { return gate().page() == Page::Offline; }));
    auto* retry = gate().content()->findChild<QPushButton*>("retryButton");
    auto* signOut = gate().content()->findChild<QPushButton*>("signOutButton");
    ASSERT_NE(retry, nullptr);
    ASSERT_NE(signOut, nullptr);
    ASSERT_TRUE(waitUntil([&] { return retry->hasFocus(); }));

    // What the buttons are while the attempt runs.
    std::vector<std::pair<bool, bool>> whileBusy;
    QObject::connect(offlinePage(), &OfflinePage::busyChanged, offlinePage(), [&](bool busy) {
        if (busy)
            whileBusy.emplace_back(retry->isEnabled(), signOut->isEnabled());
    });
    QSignalSpy retried(offlinePage(), &OfflinePage::retryRequested);
    QTest::keyClick(retry, Qt::Key_Space);
    EXPECT_EQ(retried.count(), 1);
    // The attempt starts from the event loop, with Retry off while it runs.
    ASSERT_TRUE(callsGiveUpUntil([&] { return !whileBusy.empty() && !offlinePage()->isBusy(); }));
    EXPECT_EQ(whileBusy, (std::vector<std::pair<bool, bool>>{{false, true}}))
        << "Retry is off during the attempt, signing out stays possible";
    EXPECT_TRUE(retry->isEnabled());
    EXPECT_TRUE(retry->hasFocus()) << "focus comes back to Retry after the attempt";

    // Tab goes from Retry to Sign out.
    QTest::keyClick(retry, Qt::Key_Tab);
    EXPECT_TRUE(signOut->hasFocus());
}

TEST_F(OfflineGateTest, SignOutOnTheOfflinePageForgetsTheSession) {
    storeValidSession();
    relay().stop();
    showGate();
    ASSERT_TRUE(callsGiveUpUntil([&] { return gate().page() == Page::Offline; }));
    auto* signOut = gate().content()->findChild<QPushButton*>("signOutButton");
    ASSERT_NE(signOut, nullptr);
    signOut->setFocus();
    QTest::keyClick(signOut, Qt::Key_Space);

    ASSERT_TRUE(callsGiveUpUntil([&] { return gate().page() == Page::SignedOut; }));
    EXPECT_FALSE(SessionStore::instance().hasToken());
    EXPECT_EQ(gate().offlineRetry(), nullptr);
    const auto pending = m_clock.pendingCount();
    m_clock.advance(2min);
    drainEvents();
    EXPECT_EQ(gate().page(), Page::SignedOut) << "no retry after signing out";
    EXPECT_LE(m_clock.pendingCount(), pending);
}

}  // namespace
}  // namespace deskhand::testing
