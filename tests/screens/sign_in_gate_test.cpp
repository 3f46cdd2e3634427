// The sign-in screen inside the real gate: signing in through the screen's own fields and
// buttons with the mailed code takes the window to the home screen, and signing out brings a
// new screen that starts over.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "core/screens/home_screen.h"
#include "core/screens/sign_in_screen.h"
#include "tests/startup/gate_fixture.h"

namespace deskhand::testing {
namespace {

using Page = StartupGate::Page;

class SignInGateTest : public GateTest {
protected:
    SignInScreen* screen() { return window().findChild<SignInScreen*>("SignInScreen"); }
    template <class W>
    W* in(SignInScreen* s, const char* objectName) {
        return s->findChild<W*>(QString::fromLatin1(objectName));
    }
};

TEST_F(SignInGateTest, SigningInWithTheMailedCodeReachesHomeAndSigningOutStartsOver) {
    ensureAccount();
    showGate();
    ASSERT_TRUE(waitForPage(Page::SignedOut));
    QPointer<SignInScreen> first = screen();
    ASSERT_NE(first, nullptr);

    QTest::keyClicks(in<QLineEdit>(first, "emailField"), QString::fromStdString(m_email));
    QTest::mouseClick(in<QPushButton>(first, "continueButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return first && first->step() == AuthStep::codeSent; }));
    ASSERT_TRUE(waitUntil([&] { return !account().isLoading(); }));
    const auto code = relay().mailboxCode(m_email);
    ASSERT_TRUE(code.has_value());
    QTest::keyClicks(in<QLineEdit>(first, "codeField"), QString::fromStdString(*code));
    QTest::mouseClick(in<QPushButton>(first, "verifyButton"), Qt::LeftButton);

    ASSERT_TRUE(waitForPage(Page::SignedIn));
    auto* home = window().findChild<HomeScreen*>("HomeScreen");
    ASSERT_NE(home, nullptr);
    EXPECT_TRUE(home->isVisible());
    // The keyboard goes on from the home screen's main action.
    EXPECT_TRUE(waitUntil([&] {
        auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
        return focused && home->isAncestorOf(focused) && focused->text() == "Edit yaml";
    })) << "focus on "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                        : std::string("nothing"));
    // The gate removed the sign-in screen; it is gone once the loop has run.
    ASSERT_TRUE(waitUntil([&] { return first.isNull(); }));

    runTask(account().signOut());
    ASSERT_TRUE(waitForPage(Page::SignedOut));
    SignInScreen* second = screen();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(second->step(), AuthStep::initial);
    EXPECT_EQ(second->tab(), AuthTab::signIn);
    EXPECT_TRUE(in<QLineEdit>(second, "emailField")->text().isEmpty());
}

}  // namespace
}  // namespace deskhand::testing
