// The background shell: the tray's state line and icon, what closing the window does and the
// question asked once, the pause reaching the engine, notifications and their floor.
#include "core/startup/background_shell.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <deque>

#include "core/engine/fulfillment_engine.h"
#include "core/startup/app_root.h"
#include "core/startup/notifier.h"
#include "core/startup/signed_in_branch.h"
#include "core/startup/tray_status.h"
#include "tests/startup/gate_fixture.h"

namespace deskhand::testing {
namespace {

using Account = TrayInputs::Account;

// The defaults describe an account that is not paused, has no link and no keypad, so each case
// spells out only what differs.
TrayInputs inputs(Account account, bool paused = false, bool connected = false,
                  std::optional<std::string> keypad = std::nullopt, bool linkError = false) {
    TrayInputs in;
    in.account = account;
    in.paused = paused;
    in.connected = connected;
    in.keypad = std::move(keypad);
    in.linkError = linkError;
    return in;
}

TEST(TrayStatusTest, EachStateHasItsLineAndIcon) {
    struct Case {
        TrayInputs in;
        TrayState state;
        const char* line;
        const char* icon;
    };
    // The cases also fix which input wins: a link error turns Connecting into Offline, and a pause
    // hides a connected keypad. Starting, Connecting and NoKeypad share one icon, so only the line
    // tells them apart.
    const Case cases[] = {
        {inputs(Account::Starting), TrayState::Starting, "Deskhand is starting…", "connecting"},
        {inputs(Account::SignedOut), TrayState::SignedOut, "Signed out", "signed_out"},
        {inputs(Account::Offline), TrayState::Offline, "Can't reach the Relay service", "offline"},
        {inputs(Account::SignedIn), TrayState::Connecting, "Connecting…", "connecting"},
        {inputs(Account::SignedIn, false, true), TrayState::NoKeypad, "Waiting for a keypad",
         "connecting"},
        {inputs(Account::SignedIn, false, true, "pixel-7"), TrayState::Connected,
         "Connected to pixel-7", "connected"},
        {inputs(Account::SignedIn, false, false, std::nullopt, true), TrayState::Offline,
         "Can't reach the Relay service", "offline"},
        {inputs(Account::SignedIn, true, true, "pixel-7"), TrayState::Paused,
         "Paused: keypad commands are refused", "paused"},
        // Paused only means something while signed in.
        {inputs(Account::SignedOut, true), TrayState::SignedOut, "Signed out", "signed_out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const TrayStatus status = trayStatus(c.in);
        EXPECT_EQ(status.state, c.state);
        EXPECT_EQ(status.line.toStdString(), c.line);
        EXPECT_STREQ(trayIconName(c.state), c.icon);
    }
    // Drawn at build time: each state's icon has its 1x and 2x images.
    for (const TrayState state : {TrayState::SignedOut, TrayState::Connecting, TrayState::Connected,
                                  TrayState::Offline, TrayState::Paused}) {
        const QIcon icon = trayIcon(state);
        for (const int size : {16, 22, 32, 44}) {
            // QIcon may return a smaller pixmap than requested but does not scale up, so an exact
            // match at 44 needs an image at least that large.
            EXPECT_EQ(icon.pixmap(QSize(size, size)).size(), QSize(size, size))
                << trayIconName(state) << " " << size;
        }
    }
}

TEST(NotifierTest, AtMostOneEveryFiveSecondsAndTheLatestWins) {
    // Time moves only through advance(), which makes the edge of the five-second gap exact to the
    // millisecond.
    ManualScheduler clock;
    std::vector<std::string> shown;
    Notifier notifier(clock, [&](const QString& title, const QString& body) {
        shown.push_back((title + u'|' + body).toStdString());
    });
    notifier.notify(QStringLiteral("A"), QStringLiteral("1"));
    EXPECT_EQ(shown, std::vector<std::string>{"A|1"});
    clock.advance(std::chrono::seconds(1));
    notifier.notify(QStringLiteral("B"), QStringLiteral("2"));
    clock.advance(std::chrono::seconds(1));
    // C arrives at 2 s, while B from 1 s is still waiting, and takes its place; B is never shown.
    notifier.notify(QStringLiteral("C"), QStringLiteral("3"));
    EXPECT_EQ(shown.size(), 1u) << "inside the gap nothing more is shown";
    // 1 s + 1 s + 2.999 s is 4.999 s after A, still inside the gap. The next millisecond reaches 5
    // s and shows C without another notify().
    clock.advance(std::chrono::milliseconds(2999));
    EXPECT_EQ(shown.size(), 1u);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(shown, (std::vector<std::string>{"A|1", "C|3"}));
    // C was shown at 5 s, so at 10 s the gap has passed and D appears at once.
    clock.advance(std::chrono::seconds(5));
    notifier.notify(QStringLiteral("D"), QStringLiteral("4"));
    EXPECT_EQ(shown.back(), "D|4");
    // Off: nothing, not even what waited.
    notifier.notify(QStringLiteral("E"), QStringLiteral("5"));
    // E is waiting behind D at this point. Ten seconds would be enough to release it, so a count
    // that stays at 3 (A, C, D) shows that switching off dropped it and that F was ignored.
    notifier.setEnabled(false);
    clock.advance(std::chrono::seconds(10));
    notifier.notify(QStringLiteral("F"), QStringLiteral("6"));
    EXPECT_EQ(shown.size(), 3u);
}

// A login item in memory.
class MemoryLoginItem : public LoginItem {
public:
    // The flag stays with the caller and must outlive this object. The shell takes ownership of
    // the item, so the test watches the setting through the flag.
    explicit MemoryLoginItem(bool* enabled) : m_enabled(enabled) {}
    bool isSupported() const override { return true; }
    bool isEnabled() const override { return *m_enabled; }
    std::string setEnabled(bool on) override {
        *m_enabled = on;
        return {};
    }

private:
    bool* m_enabled;
};

// The root in a main window with the shell over it, against the local relay.
class ShellTest : public GateTest {
protected:
    void TearDown() override {
        // Deleting the window also deletes the root, its central widget. That has to happen while
        // the base fixture is still set up, before its own TearDown.
        m_mainWindow.reset();
        GateTest::TearDown();
    }

    // Leaving keepRunning as nullopt means that no answer has been kept yet, which is the state in
    // which closing can lead to the question. Calling build() again needs the previous window to
    // be reset first.
    void build(bool tray, std::optional<bool> keepRunning = std::nullopt) {
        m_mainWindow = std::make_unique<QMainWindow>();
        m_mainWindow->resize(480, 640);
        m_root = new AppRoot(
            AppRoot::Options{"https://example.com/legal", "https://example.com/docs"}, m_clock);
        m_mainWindow->setCentralWidget(m_root);
        BackgroundShell::Options options;
        options.trayAvailable = tray;
        options.keepRunningOnClose = keepRunning;
        // Stands in for the dialog: it hands out the scripted answers in order and counts each
        // question. With none left it answers Cancel, so an unexpected question shows up in asked
        // instead of blocking the test.
        options.askOnClose = [this] {
            ++asked;
            const auto answer =
                answers.empty() ? BackgroundShell::CloseChoice::Cancel : answers.front();
            if (!answers.empty())
                answers.pop_front();
            return answer;
        };
        options.storeKeepRunning = [this](bool keep) { stored.push_back(keep); };
        options.loginItem = std::make_unique<MemoryLoginItem>(&loginEnabled);
        options.showNotification = [this](const QString& title, const QString& body) {
            notes.push_back((title + u'|' + body).toStdString());
        };
        // The options hold the login item in a unique_ptr, so they can only be moved.
        m_shell = new BackgroundShell(*m_mainWindow, *m_root, m_clock, std::move(options));
        m_mainWindow->show();
    }
    bool waitForRootPage(StartupGate::Page page) {
        return waitUntil([&] { return m_root->gate().page() == page; });
    }
    // The state line is the menu's first entry, so this reads what the user would see there.
    QString line() const { return m_shell->menu()->actions().first()->text(); }

    std::unique_ptr<QMainWindow> m_mainWindow;
    // Not owned here: the window owns the root. The pointer dangles once m_mainWindow is reset,
    // until build() sets it again.
    AppRoot* m_root = nullptr;
    BackgroundShell* m_shell = nullptr;
    std::deque<BackgroundShell::CloseChoice> answers;
    int asked = 0;
    // One entry for each time the shell stores the choice, so tests can check both the values and
    // that nothing was written.
    std::vector<bool> stored;
    bool loginEnabled = false;
    std::vector<std::string> notes;
};

TEST_F(ShellTest, WithoutATrayClosingQuits) {
    // Signed in on purpose: with a tray this same close would ask, so the missing tray is what
    // decides here.
    storeValidSession();
    build(false);
    ASSERT_TRUE(waitForRootPage(StartupGate::Page::SignedIn));
    EXPECT_FALSE(m_shell->hasTray());
    EXPECT_EQ(m_shell->closeRequested(), AppShell::Close::Quit);
    EXPECT_EQ(asked, 0);
}

TEST_F(ShellTest, TheFirstCloseWhileSignedInAsksOnceAndTheAnswerIsKept) {
    storeValidSession();
    build(true);
    ASSERT_TRUE(waitForRootPage(StartupGate::Page::SignedIn));
    QAction* keep = m_shell->action(BackgroundShell::kKeepRunning);
    ASSERT_NE(keep, nullptr);
    EXPECT_FALSE(keep->isChecked());

    // Escape in the question: the window stays and nothing is kept.
    answers = {BackgroundShell::CloseChoice::Cancel};
    // Cancel is not an answer to keep, so nothing is stored and the next close asks again.
    EXPECT_EQ(m_shell->closeRequested(), AppShell::Close::Stay);
    EXPECT_TRUE(stored.empty());

    answers = {BackgroundShell::CloseChoice::KeepRunning};
    EXPECT_EQ(m_shell->closeRequested(), AppShell::Close::Hide);
    EXPECT_EQ(stored, std::vector<bool>{true});
    EXPECT_TRUE(keep->isChecked());
    // Two questions so far: the cancelled one and the one answered with KeepRunning.
    EXPECT_EQ(asked, 2);
    // Asked once: from now on the kept answer decides.
    EXPECT_EQ(m_shell->closeRequested(), AppShell::Close::Hide);
    EXPECT_EQ(asked, 2);

    // Changed from the menu: closing quits.
    keep->trigger();
    // Unchecking stores false, which is a kept answer as well and not a return to "not asked yet".
    // The close below therefore quits while asked stays at 2.
    EXPECT_EQ(stored, (std::vector<bool>{true, false}));
    EXPECT_EQ(m_shell->closeRequested(), AppShell::Close::Quit);
    EXPECT_EQ(asked, 2);
}

TEST_F(ShellTest, TheClosesOfAQuitAskNothing) {
    storeValidSession();
    build(true);
    ASSERT_TRUE(waitForRootPage(StartupGate::Page::SignedIn));
    // The application's Quit (the tray's "Quit Deskhand", Ctrl+Q, the system's quit) closes
    // the windows: those closes quit, without the question.
    // (Handed to the shell's filter alone: the application itself would end the test's loop.)
    QEvent quit(QEvent::Quit);
    m_shell->eventFilter(QCoreApplication::instance(), &quit);
    // Signed in with a tray and no kept answer, this close would normally ask; the quit event seen
    // just before is what changes the result.
    EXPECT_EQ(m_shell->closeRequested(), AppShell::Close::Quit);
    EXPECT_TRUE(m_shell->confirmQuit());
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(stored.empty());
}

TEST_F(ShellTest, SignedOutClosingQuitsWithoutAskingAndAKeptAnswerHolds) {
    // No session is stored, so the gate settles on the signed-out page.
    build(true);
    ASSERT_TRUE(waitForRootPage(StartupGate::Page::SignedOut));
    EXPECT_EQ(m_shell->closeRequested(), AppShell::Close::Quit);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(line(), QStringLiteral("Signed out"));
    EXPECT_FALSE(m_shell->action(BackgroundShell::kSignOut)->isVisible());
    EXPECT_FALSE(m_shell->action(BackgroundShell::kEdit)->isEnabled());

    // The first window has to go before build() overwrites m_root and m_shell.
    m_mainWindow.reset();
    build(true, true);
    ASSERT_TRUE(waitForRootPage(StartupGate::Page::SignedOut));
    // Still signed out, but the kept answer now decides: Hide, where the same close without one
    // gave Quit above.
    EXPECT_EQ(m_shell->closeRequested(), AppShell::Close::Hide);
    EXPECT_TRUE(m_shell->action(BackgroundShell::kKeepRunning)->isChecked());
}

TEST_F(ShellTest, TheMenuFollowsTheLinkAndPauseReachesTheEngineOfEachPeriod) {
    storeValidSession();
    build(true);
    ASSERT_TRUE(waitForRootPage(StartupGate::Page::SignedIn));
    EXPECT_TRUE(m_shell->action(BackgroundShell::kSignOut)->isVisible());
    EXPECT_TRUE(m_shell->action(BackgroundShell::kEdit)->isEnabled());
    // The branch belongs to the current signed-in period. After the sign-out below it is fetched
    // from the gate again instead of being reused.
    SignedInBranch* branch = m_root->gate().signedInBranch();
    ASSERT_NE(branch, nullptr);
    // The home screen connects after its first frame; the relay answers.
    ASSERT_TRUE(waitUntil([&] { return branch->connection().isConnected(); }));
    // Connected to the relay, yet no keypad has joined, which is the NoKeypad line.
    EXPECT_EQ(line(), QStringLiteral("Waiting for a keypad"));

    QAction* pause = m_shell->action(BackgroundShell::kPause);
    pause->trigger();
    EXPECT_TRUE(m_shell->isPaused());
    // Both sides are checked: the shell's own state, and the engine that has to refuse the
    // commands.
    EXPECT_TRUE(branch->engine().isPaused());
    EXPECT_EQ(m_shell->status().state, TrayState::Paused);

    // A new signed-in period starts paused too.
    runTask(m_root->account().signOut());
    ASSERT_TRUE(waitForRootPage(StartupGate::Page::SignedOut));
    EXPECT_EQ(line(), QStringLiteral("Signed out"));
    // A session has to be stored again before initialise(), which is what brings the gate back to
    // the signed-in page.
    storeValidSession();
    runTask(m_root->account().initialise());
    ASSERT_TRUE(waitForRootPage(StartupGate::Page::SignedIn));
    ASSERT_NE(m_root->gate().signedInBranch(), nullptr);
    // Nobody touched the menu since the sign-out, so the pause is remembered by the shell and
    // handed to the new engine.
    EXPECT_TRUE(m_root->gate().signedInBranch()->engine().isPaused());
    // The same menu action serves both periods; triggering it again must reach the engine that
    // exists now.
    pause->trigger();
    EXPECT_FALSE(m_root->gate().signedInBranch()->engine().isPaused());

    // Start at login, through the menu.
    m_shell->action(BackgroundShell::kStartAtLogin)->trigger();
    // loginEnabled changes through the MemoryLoginItem given to the shell, so this checks the
    // setting itself and the next line the check mark.
    EXPECT_TRUE(loginEnabled);
    EXPECT_TRUE(m_shell->action(BackgroundShell::kStartAtLogin)->isChecked());
    m_shell->action(BackgroundShell::kStartAtLogin)->trigger();
    EXPECT_FALSE(loginEnabled);
}

// Answers every key press with the missing-permission error, as a Mac without Accessibility.
class NoAccessibilityHost : public toolkit::MethodCallDelegate {
public:
    // Replies at once and ignores which method was called, so whatever the engine asks of the host
    // fails in the same way.
    void handleMethodCall(const toolkit::MethodCall&, toolkit::ResultCallback result) override {
        result(toolkit::MethodResult::error("ACCESSIBILITY_PERMISSION_REQUIRED",
                                            "Needs Accessibility"));
    }
};

TEST_F(ShellTest, AFailureForAMissingPermissionIsNotified) {
    storeValidSession();
    build(true);
    ASSERT_TRUE(waitForRootPage(StartupGate::Page::SignedIn));
    // The delegate is set on the shared messenger and has to be in place before the message is
    // processed, or the key press would not meet this error.
    toolkit::Messenger::shared().setMethodCallDelegate("hostreach",
                                                       std::make_shared<NoAccessibilityHost>());
    FulfillmentEngine& engine = m_root->gate().signedInBranch()->engine();
    veltra::messenger::Message message;
    message.set_message_id("1");
    message.set_payload(R"({"type":"keypress","key":"cmd+c"})");
    // The message goes straight to the engine, so neither a keypad nor the relay takes part.
    engine.processClientMessage(message);
    ASSERT_TRUE(waitUntil([&] { return !notes.empty(); }));
    // Compares only the start: the title, the separator added by showNotification, and a body that
    // begins with the key from the payload. The rest of the body is left open.
    EXPECT_EQ(notes.front().rfind("A keypad command failed|Pressed cmd+c", 0), 0u) << notes.front();
    // front() on an empty list would be undefined, so the test stops here if no activity was
    // recorded.
    ASSERT_FALSE(engine.activity().entries().empty());
    EXPECT_TRUE(engine.activity().entries().front().permissionMissing);
}

}  // namespace
}  // namespace deskhand::testing
