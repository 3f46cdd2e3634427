// The home screen on the real messenger connection to the local relay: the status line's four
// forms and their colours, the keypad shown, giving up and "Retry", "Edit yaml" with the stream
// down, and "Sign out".
#include <Qsci/qsciscintilla.h>

#include <QTest>
#include <algorithm>

#include "core/screens/permission_notice.h"
#include "core/ui/activity_indicator.h"
#include "core/ui/style.h"
#include "tests/config/screen_fixture.h"

namespace deskhand::testing {
namespace {

using namespace std::chrono_literals;
using Form = HomeScreen::StatusForm;

class HomeScreenTest : public ScreenTest {
protected:
    QLabel* icon() const { return label(QStringLiteral("statusIcon")); }
    QLabel* text() const { return label(QStringLiteral("statusText")); }
    std::string shownText() const { return text()->text().toStdString(); }
    // Whether exactly the parts of a form are visible.
    void expectParts(bool iconAndText, bool activity, bool retry) const {
        EXPECT_EQ(icon()->isVisible(), iconAndText);
        EXPECT_EQ(text()->isVisible(), iconAndText);
        EXPECT_EQ(shown(QStringLiteral("statusActivity")), activity);
        EXPECT_EQ(shown(QStringLiteral("Retry")), retry);
    }
    // A point inside the alert triangle and inside the status dot, clear of their white marks.
    QColor alertColour() const { return pixelColour(icon(), 4, 13); }
    QColor dotColour() const { return pixelColour(icon(), 8, 3); }
};

TEST_F(HomeScreenTest, TheStatusLineShowsEachFormInItsColours) {
    // Nothing is opened before the first frame.
    const int streamsBefore = relay().callCount(kStreamMethod);
    drainEvents();
    EXPECT_EQ(relay().callCount(kStreamMethod), streamsBefore);
    showHome();

    // Opening, nothing received yet: only the activity indicator.
    EXPECT_EQ(home->statusForm(), Form::Connecting);
    expectParts(false, true, false);
    EXPECT_TRUE(find<ui::ActivityIndicator>(QStringLiteral("statusActivity"))->isAnimating());
    EXPECT_EQ(find<ui::ActivityIndicator>(QStringLiteral("statusActivity"))->radius(), 10);

    // Connected, no keypad: the orange warning.
    ASSERT_TRUE(waitUntil([&] { return connection().isConnected(); }));
    EXPECT_EQ(relay().callCount(kStreamMethod), streamsBefore + 1);
    EXPECT_EQ(home->statusForm(), Form::NoKeypad);
    expectParts(true, false, false);
    EXPECT_EQ(shownText(), "Please ensure that a keypad is running");
    EXPECT_EQ(textColour(text()), ui::systemOrange());
    EXPECT_EQ(alertColour(), ui::systemOrange());
    EXPECT_EQ(icon()->pixmap().size(), QSize(16, 16));

    // A keypad joins: its host name in the default colour, beside the green dot.
    addKeypad("phone-green");
    ASSERT_TRUE(waitUntil([&] { return home->statusForm() == Form::Keypad; }));
    expectParts(true, false, false);
    EXPECT_EQ(shownText(), "phone-green");
    EXPECT_EQ(textColour(text()), QPalette().color(QPalette::WindowText));
    EXPECT_EQ(dotColour(), ui::systemGreen());

    // The stream fails: the red error with "Retry".
    relay().failStreams(14, "relay restarting");
    ASSERT_TRUE(waitUntil([&] { return home->statusForm() == Form::Error; }));
    expectParts(true, false, true);
    EXPECT_EQ(shownText(), "Connection error: UNAVAILABLE (code 14): relay restarting");
    EXPECT_EQ(textColour(text()), ui::systemRed());
    EXPECT_EQ(alertColour(), ui::systemRed());
}

TEST_F(HomeScreenTest, WithTwoKeypadsTheFirstIsShown) {
    showHome();
    ASSERT_TRUE(waitUntil([&] { return connection().isConnected(); }));
    addKeypad("phone-first");
    addKeypad("phone-second");
    drainEvents();
    EXPECT_EQ(home->statusForm(), Form::Keypad);
    EXPECT_EQ(shownText(), "phone-first");
}

TEST_F(HomeScreenTest, AfterGivingUpRetryStartsAFreshAttempt) {
    relay().failAlways(kStreamMethod, 14, "no relay");
    showHome();
    // Three automatic reconnections after 2, 4 and 6 s, then the connection gives up.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(waitUntil([&] { return connection().attemptCount() == attempt; }));
        EXPECT_EQ(home->statusForm(), Form::Error);
        EXPECT_TRUE(shown(QStringLiteral("Retry")));
        m_clock.advance(std::chrono::seconds(2 * attempt));
    }
    const std::string suffix = " (Max reconnection attempts reached)";
    ASSERT_TRUE(waitUntil([&] {
        const auto t = shownText();
        return t.size() > suffix.size() && t.ends_with(suffix);
    })) << shownText();
    EXPECT_EQ(shownText(), "Connection error: UNAVAILABLE (code 14): no relay" + suffix);
    EXPECT_EQ(textColour(text()), ui::systemRed());
    // Only the connection's own next try, a minute after giving up.
    EXPECT_EQ(pendingTimers(), std::vector<Scheduler::Duration>{60s});

    relay().clearFaults();
    const int streamsBefore = relay().callCount(kStreamMethod);
    click(QStringLiteral("Retry"));
    EXPECT_EQ(connection().attemptCount(), 0);
    EXPECT_EQ(home->statusForm(), Form::Connecting);
    ASSERT_TRUE(waitUntil([&] { return connection().isConnected(); }));
    EXPECT_EQ(relay().callCount(kStreamMethod), streamsBefore + 1);
    EXPECT_EQ(home->statusForm(), Form::NoKeypad);
}

TEST_F(HomeScreenTest, EditYamlWorksWhileTheStreamIsDown) {
    relay().setKeypadConfig(m_email, "keys: [a, b]\n");
    relay().failAlways(kStreamMethod, 14, "stream down");
    showHome();
    ASSERT_TRUE(waitUntil([&] { return home->statusForm() == Form::Error; }));

    auto* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(navigator->topRoute(), QStringLiteral("/edit"));
    ASSERT_NE(editor->editor(), nullptr);
    EXPECT_EQ(editor->editor()->text(), QStringLiteral("keys: [a, b]\n"));
    EXPECT_FALSE(connection().isConnected());
}

TEST_F(HomeScreenTest, SignOutEndsTheSession) {
    runTask(account.initialise());
    ASSERT_TRUE(account.user().has_value());
    showHome();
    click(QStringLiteral("Sign out"));
    ASSERT_TRUE(waitUntil([&] { return !account.user().has_value(); }));
    EXPECT_FALSE(account.sessionToken().has_value());
}

TEST_F(HomeScreenTest, AMissingPermissionIsOneLineAboveTheStatusLine) {
    bridge->replyValue("getPermissions",
                       toolkit::ValueMap{{"accessibility", false},
                                         {"chromeAutomation", "granted"},
                                         {"accessibilitySettingsUrl", "settings:accessibility"}});
    showHome();
    auto* notice = home->findChild<PermissionNotice*>(QStringLiteral("PermissionNotice"));
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(waitUntil([&] { return notice->isShowingProblem(); }));
    ASSERT_TRUE(waitUntil([&] { return connection().isConnected(); }));
    drainEvents();
    EXPECT_EQ(notice->text(), "Accessibility permission needed to press keys.");
    auto* status = home->findChild<QWidget*>(QStringLiteral("homeStatusLine"));
    ASSERT_NE(status, nullptr);
    const int noticeBottom = notice->mapTo(home, QPoint(0, notice->height())).y();
    const int statusTop = status->mapTo(home, QPoint(0, 0)).y();
    EXPECT_LE(noticeBottom, statusTop) << "the line sits above the status line";
    EXPECT_EQ(home->statusForm(), Form::NoKeypad) << "the status line keeps its own form";

    // Granted in the system's settings: the line goes at the next check.
    bridge->replyValue("getPermissions",
                       toolkit::ValueMap{{"accessibility", true}, {"chromeAutomation", "granted"}});
    m_clock.advance(PermissionNotice::kRecheckPeriod);
    ASSERT_TRUE(waitUntil([&] { return !notice->isShowingProblem(); }));
    EXPECT_EQ(notice->text(), QString());
    EXPECT_FALSE(notice->isVisible()) << "no room taken above the status line";
    const auto threeSeconds = Scheduler::Duration(PermissionNotice::kRecheckPeriod);
    const auto pending = pendingTimers();
    EXPECT_EQ(std::count(pending.begin(), pending.end(), threeSeconds), 0) << "checks stopped";
}

TEST_F(HomeScreenTest, ThePermissionLineChecksWhenTheHomeScreenIsShownAgain) {
    bridge->replyValue("getPermissions", toolkit::ValueMap{{"accessibility", false},
                                                           {"chromeAutomation", "granted"}});
    showHome();
    auto* notice = home->findChild<PermissionNotice*>(QStringLiteral("PermissionNotice"));
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(waitUntil([&] { return notice->isShowingProblem(); }));
    const auto threeSeconds = Scheduler::Duration(PermissionNotice::kRecheckPeriod);
    const auto rechecks = [&] {
        const auto pending = pendingTimers();
        return std::count(pending.begin(), pending.end(), threeSeconds);
    };
    EXPECT_EQ(rechecks(), 1);

    // The editor covers the home screen: no checks meanwhile.
    ASSERT_NE(openEditor(), nullptr);
    EXPECT_EQ(rechecks(), 0);
    bridge->replyValue("getPermissions",
                       toolkit::ValueMap{{"accessibility", true}, {"chromeAutomation", "granted"}});
    const auto asked = bridge->callsOf("getPermissions").size();
    ASSERT_TRUE(navigator->pop());  // back on the home screen
    ASSERT_TRUE(waitUntil([&] { return bridge->callsOf("getPermissions").size() == asked + 1; }));
    ASSERT_TRUE(waitUntil([&] { return !notice->isShowingProblem(); }));
}

}  // namespace
}  // namespace deskhand::testing
