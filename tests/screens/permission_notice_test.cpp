// PermissionNotice against the real host bridge over the fake system: the line appears and goes
// away as the system's permissions change, "Open Settings" opens the pane the system names (and
// is hidden where it names none), the Accessibility prompt is asked for once, and the checks
// stop while nothing is missing or the notice is hidden.
#include "core/screens/permission_notice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <optional>
#include <string>

#include "core/platform/logs.h"
#include "hostreach/hostreach_plugin.h"
#include "hostreach/system/fake/fake_host_system.h"
#include "tests/engine/engine_fakes.h"
#include "tests/support/contrast.h"
#include "tests/support/event_loop.h"

namespace deskhand::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The tests set permissions on a FakeHostSystem, show a PermissionNotice or advance the
// ManualScheduler, and then read the notice's text, its button and the links RecordingUrlOpener
// collected. A check travels from the notice through the HostBridgeClient channel to a
// HostreachPlugin over that same fake, and the answer comes back through the event loop. That is
// why a test waits with waitUntil or drainEvents between a change and what it expects of it.
constexpr const char* kAccessibilityPane = "settings:privacy/accessibility";
constexpr const char* kAutomationPane = "settings:privacy/automation";

// GoogleTest builds a new fixture for each test, so the preferences folder, clock, fake system and
// opened links start fresh. A prompt flag stored by one test therefore can't change what another
// sees.
class PermissionNoticeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_preferences.isValid());
        // setPath affects only QSettings objects created afterwards, so it has to run before a
        // test creates a notice or reads the stored flag.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_preferences.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_preferences.path());
        // The plugin gets the same fake the tests hold, so a setter called on it in the middle of
        // a test changes the answer to the next check.
        HostBridgeClient::channel().setMethodCallDelegate(
            std::make_shared<HostreachPlugin>(system));
    }
    // The channel is reached through a static call and outlives the fixture. Left in place, the
    // delegate would keep this test's fake answering in the next one.
    void TearDown() override { HostBridgeClient::channel().setMethodCallDelegate(nullptr); }

    // A notice shown on its own, as the home screen shows it.
    std::unique_ptr<PermissionNotice> showNotice() {
        auto notice = std::make_unique<PermissionNotice>(clock);
        notice->resize(480, 40);
        notice->show();
        return notice;
    }
    // Waits until the notice has had the bridge's answer to its latest check.
    bool settled(PermissionNotice& notice, bool showingProblem) {
        // A flag that already has the expected value ends the wait at once. So a wait for false is
        // followed by drainEvents where no problem was showing before.
        return waitUntil([&] { return notice.isShowingProblem() == showingProblem; });
    }
    QPushButton* openSettings(PermissionNotice& notice) {
        // findChild also finds hidden widgets, which lets a test check that the button exists but
        // isn't visible.
        return notice.findChild<QPushButton*>(QStringLiteral("openSettingsButton"));
    }
    // Counts the checks that reached the fake, taking one "automation check" log line for each.
    // rfind with position 0 can match only at the start of a line, so it works as a prefix test.
    int permissionChecks() const {
        int n = 0;
        for (const auto& line : system->log()) {
            n += line.rfind("automation check", 0) == 0 ? 1 : 0;
        }
        return n;
    }

    QTemporaryDir m_preferences;
    ManualScheduler clock;
    std::shared_ptr<FakeHostSystem> system = std::make_shared<FakeHostSystem>();
    RecordingUrlOpener opener;
};

// One notice goes through four states in order: Accessibility missing, nothing missing, Chrome
// refused, both missing. The opened links pile up along the way, so the clicks are read at indexes
// 0, 1 and 2.
TEST_F(PermissionNoticeTest, TheLineAppearsAndGoesAwayAsThePermissionsChange) {
    system->setPrivacySettingsUrl(PrivacyPane::Accessibility, kAccessibilityPane);
    system->setPrivacySettingsUrl(PrivacyPane::Automation, kAutomationPane);
    system->setTrusted(false);
    auto notice = showNotice();
    ASSERT_TRUE(settled(*notice, true));
    EXPECT_EQ(notice->text(), "Accessibility permission needed to press keys.");
    ASSERT_NE(openSettings(*notice), nullptr);
    EXPECT_TRUE(openSettings(*notice)->isVisible());
    QTest::mouseClick(openSettings(*notice), Qt::LeftButton);
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened[0].first, QUrl(kAccessibilityPane));
    EXPECT_EQ(opener.opened[0].second, UrlOpenMode::ExternalApplication);

    // While something is missing it asks again every few seconds, never sooner.
    EXPECT_THAT(clock.pendingDelays(), ElementsAre(3000ms));
    // Tests the edge of the 3000 ms delay: 2999 ms must add no check, and 1 ms more must add
    // exactly one. Draining the events first gives a check sent too early the chance to reach the
    // log before the count is compared.
    const int checks = permissionChecks();
    clock.advance(2999ms);
    drainEvents();
    EXPECT_EQ(permissionChecks(), checks);
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return permissionChecks() == checks + 1; }));

    // The user grants it: the line goes away at the next check, and the checks stop.
    system->setTrusted(true);
    clock.advance(3s);
    ASSERT_TRUE(settled(*notice, false));
    EXPECT_EQ(notice->text(), QString());
    EXPECT_THAT(clock.pendingDelays(), IsEmpty());
    EXPECT_LE(notice->sizeHint().height(), 0) << "no room taken while nothing is missing";

    // Chrome's permission refused: noticed when the screen is shown again.
    system->setAutomationPermission(AutomationPermission::Denied);
    // With nothing missing no check is pending, so advancing the clock would not reveal the
    // refusal. Hiding and showing the notice is what starts a new check.
    notice->hide();
    notice->show();
    ASSERT_TRUE(settled(*notice, true));
    EXPECT_EQ(notice->text(), "Permission to control Chrome needed for its tabs.");
    QTest::mouseClick(openSettings(*notice), Qt::LeftButton);
    ASSERT_EQ(opener.opened.size(), 2u);
    EXPECT_EQ(opener.opened[1].first, QUrl(kAutomationPane));

    // Both missing: one line names both; the button mends Accessibility first.
    system->setTrusted(false);
    clock.advance(3s);
    // The Chrome problem already keeps isShowingProblem true, so settled would return before the
    // new answer came. Waiting on the accessibility field itself avoids that.
    ASSERT_TRUE(waitUntil([&] { return !notice->permissions().accessibility; }));
    EXPECT_EQ(notice->text(), "Accessibility and Chrome permissions needed.");
    QTest::mouseClick(openSettings(*notice), Qt::LeftButton);
    ASSERT_EQ(opener.opened.size(), 3u);
    EXPECT_EQ(opener.opened[2].first, QUrl(kAccessibilityPane));
}

TEST_F(PermissionNoticeTest, TheLineIsReadableOnTheBackgroundItIsDrawnOn) {
    system->setTrusted(false);
    auto notice = showNotice();
    ASSERT_TRUE(settled(*notice, true));
    drainEvents();
    auto* text = notice->findChild<QLabel*>(QStringLiteral("permissionText"));
    ASSERT_NE(text, nullptr);
    EXPECT_GE(textContrast(text), kMinimumTextContrast);
}

// What the X11 backend reaches is said on Wayland only, in the screen whatever the permissions.
TEST_F(PermissionNoticeTest, OnWaylandTheLineSaysWhichAppsTheKeysReach) {
    using Variables = std::map<std::string, std::string>;
    // DISPLAY alongside WAYLAND_DISPLAY still counts as Wayland, as the first case shows. A
    // WAYLAND_DISPLAY that is set but empty counts as not set, as the fourth shows.
    const struct {
        const char* session;
        Variables variables;
        bool wayland;
    } cases[] = {
        {"Wayland display", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, true},
        {"Wayland session type", {{"XDG_SESSION_TYPE", "wayland"}}, true},
        {"X11", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, false},
        {"empty Wayland display", {{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":0"}}, false},
        {"nothing known", {}, false},
    };
    system->setTrusted(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.session);
        // The lookup is passed in, so the result doesn't depend on the session the tests run in.
        // An unset variable gives nullopt and an empty one gives an empty string, which keeps
        // those two cases apart.
        const auto environment = [&](const char* name) -> std::optional<std::string> {
            const auto found = c.variables.find(name);
            return found == c.variables.end() ? std::nullopt : std::optional(found->second);
        };
        EXPECT_EQ(PermissionNotice::isWaylandSession(environment), c.wayland);
        QWidget screen;
        // The screen owns the notice as its parent and deletes it at the end of each pass. Being a
        // child also matters for the visibility check: showing the screen doesn't show a child
        // that has hidden itself.
        auto* notice = new PermissionNotice(clock, &screen, environment);
        screen.resize(480, 120);
        screen.show();
        ASSERT_TRUE(settled(*notice, false));
        drainEvents();
        auto* line = notice->findChild<QLabel*>(QStringLiteral("sessionText"));
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(notice->isVisible(), c.wayland) << "the notice takes room only to say it";
        EXPECT_EQ(line->isVisible(), c.wayland);
        EXPECT_EQ(notice->sessionText(),
                  c.wayland ? QString::fromUtf8(PermissionNotice::kWaylandText) : QString());
        EXPECT_EQ(notice->text(), QString()) << "no permission is missing";
        if (c.wayland) {
            EXPECT_TRUE(line->text().contains(QStringLiteral("XWayland")));
            EXPECT_GE(textContrast(line), kMinimumTextContrast);
        }
    }
}

// No settings address is given to the fake here. That changes the wording as well as the button:
// the line states a limit of the system instead of asking for a permission.
TEST_F(PermissionNoticeTest, WithoutASettingsPageTheButtonIsHidden) {
    system->setTrusted(false);  // as on X11 without the XTest extension
    auto notice = showNotice();
    ASSERT_TRUE(settled(*notice, true));
    EXPECT_EQ(notice->text(), "This system doesn't let Deskhand press keys.");
    EXPECT_FALSE(openSettings(*notice)->isVisible());
}

TEST_F(PermissionNoticeTest, ChromeNotAskedYetOrNotRunningIsNothingMissing) {
    for (auto permission :
         {AutomationPermission::NotDetermined, AutomationPermission::TargetNotRunning,
          AutomationPermission::Granted}) {
        system->setAutomationPermission(permission);
        auto notice = showNotice();
        // No problem is expected at any point, so the flag can't tell when the check has happened.
        // The test waits for the check in the log, then drains the events to let its answer
        // arrive.
        ASSERT_TRUE(waitUntil([&] { return permissionChecks() > 0; }));
        drainEvents();
        EXPECT_FALSE(notice->isShowingProblem());
        EXPECT_THAT(clock.pendingDelays(), IsEmpty());
        // Without this the count from the previous pass would satisfy the wait above before the
        // next notice had asked anything.
        system->clearLog();
    }
}

// Both notices use the same fake and preferences folder, so the stored flag outlives the first
// notice and keeps the second from prompting. The prompt count stays at 1 after the first check,
// the repeated one and the second notice's own.
TEST_F(PermissionNoticeTest, TheAccessibilityPromptIsRequestedOnceEver) {
    system->setTrusted(false);
    {
        auto first = showNotice();
        ASSERT_TRUE(settled(*first, true));
        EXPECT_EQ(system->accessibilityPrompts(), 1);
        clock.advance(3s);  // later checks do not prompt
        ASSERT_TRUE(waitUntil([&] { return permissionChecks() == 2; }));
    }
    auto second = showNotice();  // another signed-in period, or the next start
    ASSERT_TRUE(settled(*second, true));
    EXPECT_EQ(system->accessibilityPrompts(), 1);
    EXPECT_TRUE(QSettings().value(PermissionNotice::kPromptedKey).toBool());
}

TEST_F(PermissionNoticeTest, HiddenItStopsCheckingAndShownItChecksAgain) {
    system->setTrusted(false);
    auto notice = showNotice();
    ASSERT_TRUE(settled(*notice, true));
    notice->hide();
    EXPECT_THAT(clock.pendingDelays(), IsEmpty());
    const int checks = permissionChecks();
    // A minute covers twenty of the 3-second intervals, so a timer that survived hiding would show
    // up in the count.
    clock.advance(1min);
    drainEvents();
    EXPECT_EQ(permissionChecks(), checks);
    notice->show();
    ASSERT_TRUE(waitUntil([&] { return permissionChecks() == checks + 1; }));
}

TEST_F(PermissionNoticeTest, ABridgeThatCannotTellShowsNothing) {
    // Has to come before the notice is shown, since showing it sends the check.
    HostBridgeClient::channel().setMethodCallDelegate(nullptr);  // not implemented
    consolelog::Capture log;
    auto notice = showNotice();
    ASSERT_TRUE(
        waitUntil([&] { return log.countStartingWith("Could not check permissions: ") == 1; }));
    EXPECT_FALSE(notice->isShowingProblem());
    EXPECT_THAT(clock.pendingDelays(), IsEmpty());
    EXPECT_FALSE(QSettings().contains(PermissionNotice::kPromptedKey))
        << "the prompt is still owed to the first check that gets an answer";
}

TEST_F(PermissionNoticeTest, DestroyedWhileAskingIsSafe) {
    system->setTrusted(false);
    auto notice = showNotice();
    // Destroyed before the event loop runs again. Accessibility is missing, so an answer still
    // handled would schedule another check in 3 seconds; the empty list of delays shows that none
    // was.
    notice.reset();  // the answer is on its way
    drainEvents();
    EXPECT_THAT(clock.pendingDelays(), IsEmpty());
}

}  // namespace
}  // namespace deskhand::testing
