// Deskhand in the background, end to end: the real program on a private X server and a private
// session bus, where a panel of the test's own (tests/e2e/fake_panel.h) is the tray host and
// the notification service. The panel sees Deskhand's item register, reads its tooltip and
// icon as the state changes and drives its menu as a panel does; closing the window keeps the
// program in the tray, a second start shows the first one's window, the autostart entry is
// written and removed, and a start after a kill -9 is not blocked by the dead one's lock.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSize>
#include <QStandardPaths>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "tests/e2e/fake_panel.h"
#include "tests/e2e/harness.h"

namespace deskhand::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEmail = "tray@example.com";

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct World {
    QTemporaryDir temp;
    std::string root = [this] {
        temp.setAutoRemove(qEnvironmentVariableIsEmpty("DESKHAND_E2E_KEEP"));
        return temp.path().toStdString();
    }();
    XSession x;
    FakeWatcher watcher;
    FakeNotifications notifications;
    std::unique_ptr<RelayProcess> relay;
    std::unique_ptr<UrlRecorder> urls;
    std::unique_ptr<DeskhandProcess> deskhand;
    std::unique_ptr<Keypad> keypad;
    Accessibility ui{"Deskhand"};

    bool start() {
        if (!x.start() || !watcher.install() || !notifications.install())
            return false;
        relay = std::make_unique<RelayProcess>(root + "/relay");
        urls = std::make_unique<UrlRecorder>(root + "/urls");
        if (!relay->start() || !urls->install())
            return false;
        deskhand = std::make_unique<DeskhandProcess>(*relay, root + "/home", *urls);
        keypad =
            std::make_unique<Keypad>(relay->address(), relay->caFile(), relay->dataDir(), kEmail);
        const std::string token = signInAs(*relay, kEmail, "deskhand");
        return !token.empty() && deskhand->seedSession(token, kEmail) && keypad->connect();
    }

    std::string configHome() const {
        return deskhand->environment().value("XDG_CONFIG_HOME").toStdString();
    }
    unsigned long window() const { return x.windowOfClass("Deskhand"); }

    // Waits for the item of the next registration (after `before` registrations).
    std::optional<TrayItem> item(int before) {
        if (!waitFor([&] { return watcher.registrations().size() > before; }))
            return std::nullopt;
        return TrayItem(watcher.registrations().at(before));
    }
};

class BackgroundTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        world = new World();
        ASSERT_TRUE(world->start());
    }
    static void TearDownTestSuite() {
        if (world->deskhand && world->deskhand->running())
            world->deskhand->stop();
        delete world;
        world = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(world) << "the harness did not start"; }
    void TearDown() override {
        if (HasFailure()) {
            const std::string path =
                world->root + "/" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png";
            if (world->x.screenshot(path))
                std::cerr << "screenshot: " << path << "\n";
            std::cerr << world->deskhand->child().errorOutput() << "\n";
        }
    }
    static World* world;
};
World* BackgroundTest::world = nullptr;

TEST_F(BackgroundTest, TheTrayFollowsTheStateAndItsMenuPausesOpensAndQuits) {
    const int before = world->watcher.registrations().size();
    // Started as at login: no window, the tray icon only.
    ASSERT_TRUE(world->deskhand->start({}, {"--hidden"}));
    auto item = world->item(before);
    ASSERT_TRUE(item) << "no StatusNotifierItem registered";
    EXPECT_EQ(item->status(), "Active");

    // Hidden, it still connects and names the keypad.
    ASSERT_TRUE(world->keypad->waitForDeskhand());
    ASSERT_TRUE(waitFor([&] { return item->toolTip().contains("Connected to keypad-e2e"); }))
        << item->toolTip().toStdString();
    EXPECT_EQ(world->window(), 0ul) << "the window was shown although a tray exists";
    const QByteArray connectedIcon = item->iconPixmaps();
    EXPECT_FALSE(connectedIcon.isEmpty());
    // Sharp at 1x and 2x: the icon carries both sizes of the panel's usual one.
    const auto sizes = item->iconSizes();
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), QSize(22, 22)), sizes.end());
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), QSize(44, 44)), sizes.end());

    // The menu, as the panel shows it.
    std::vector<std::string> labels;
    for (const MenuEntry& e : item->menu()) {
        if (!e.label.isEmpty())
            labels.push_back(e.label.toStdString());
    }
    const std::vector<std::string> expected{"Connected to keypad-e2e",
                                            "Open Deskhand",
                                            "Edit configuration…",
                                            "Pause keypad commands",
                                            "Keep running when the window is closed",
                                            "Start at login",
                                            "Sign out",
                                            "Quit Deskhand"};
    EXPECT_EQ(labels, expected);
    EXPECT_FALSE(item->entry("Connected to keypad-e2e")->enabled) << "the status line is a line";
    EXPECT_TRUE(item->entry("Pause keypad commands")->checkable);

    // A keypad connecting was told.
    EXPECT_TRUE(waitFor([&] {
        for (const auto& n : world->notifications.shown) {
            if (n.summary == "Keypad connected" && n.body.contains("keypad-e2e"))
                return true;
        }
        return false;
    })) << "no notification of the keypad";

    // Pause: the icon and tooltip change, commands are refused and nothing reaches the window.
    TestWindow front("E2eBackground");
    ASSERT_TRUE(front.start());
    world->x.activate(front.window());
    ASSERT_TRUE(waitFor([&] { return world->x.activeWindow() == front.window(); }));
    front.clear();
    ASSERT_TRUE(item->click("Pause keypad commands"));
    ASSERT_TRUE(waitFor([&] { return item->toolTip().contains("Paused"); }))
        << item->toolTip().toStdString();
    EXPECT_NE(item->iconPixmaps(), connectedIcon);
    EXPECT_TRUE(item->entry("Pause keypad commands")->checked);
    const auto refused = world->keypad->command({{"type", "keypress"}, {"key", "cmd+c"}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, Json::parse(R"({"success":false,"error":"Deskhand is paused"})"));
    const auto typed = world->keypad->command({{"type", "type_text"}, {"text", "not now"}});
    ASSERT_TRUE(typed);
    EXPECT_EQ((*typed)["error"], "Deskhand is paused");
    settle(milliseconds(1500));
    EXPECT_TRUE(front.events("key").empty()) << "a key reached the window while paused";
    EXPECT_TRUE(front.events("text").empty());

    // Resume: the keypad hears of the frontmost application at once.
    const auto resumedAt = Clock::now();
    ASSERT_TRUE(item->click("Pause keypad commands"));
    EXPECT_TRUE(world->keypad->update("active_app_changed", resumedAt));
    ASSERT_TRUE(waitFor([&] { return item->toolTip().contains("Connected to keypad-e2e"); }));
    EXPECT_EQ(world->keypad->command({{"type", "keypress"}, {"key", "x"}}),
              Json::parse(R"({"success":true})"));

    // "Open Deskhand" shows the window.
    ASSERT_TRUE(item->click("Open Deskhand"));
    EXPECT_TRUE(waitFor([&] { return world->window() != 0; })) << "no window after Open";

    // "Quit Deskhand" ends the program with 0.
    ASSERT_TRUE(item->click("Quit Deskhand"));
    ASSERT_TRUE(world->deskhand->child().waitForExit());
    EXPECT_EQ(world->deskhand->child().exitCode(), 0);
    EXPECT_FALSE(world->deskhand->crashed()) << world->deskhand->child().errorOutput();
    ASSERT_TRUE(world->keypad->waitForNoDeskhand());
}

TEST_F(BackgroundTest, ClosingKeepsItInTheTrayAndASecondStartShowsTheWindow) {
    const int before = world->watcher.registrations().size();
    ASSERT_TRUE(world->deskhand->start());
    auto item = world->item(before);
    ASSERT_TRUE(item);
    ASSERT_TRUE(world->keypad->waitForDeskhand());
    ASSERT_TRUE(waitFor([&] { return world->window() != 0; }));
    ASSERT_TRUE(world->ui.find("Sign out"));

    // The first close while signed in asks; "Keep Running" leaves the tray icon.
    ASSERT_TRUE(world->x.closeWindow(world->window()));
    ASSERT_TRUE(world->ui.click("Keep Running")) << world->ui.describe();
    ASSERT_TRUE(waitFor([&] { return world->window() == 0; })) << "the window stayed";
    EXPECT_TRUE(world->deskhand->running());
    EXPECT_TRUE(item->entry("Keep running when the window is closed")->checked);
    // Still at work: the keypad is answered.
    EXPECT_EQ(world->keypad->command({{"type", "keypress"}, {"key", ""}}),
              Json::parse(R"({"success":false,"error":"Key cannot be empty"})"));

    // A second start hands over to the first, which shows its window, and ends with 0.
    Child second("second Deskhand");
    ASSERT_TRUE(second.start(DeskhandProcess::program(), {}, world->deskhand->environment()));
    ASSERT_TRUE(second.waitForExit());
    EXPECT_EQ(second.exitCode(), 0) << second.errorOutput();
    EXPECT_NE(second.errorOutput().find("Deskhand is already running"), std::string::npos)
        << second.errorOutput();
    EXPECT_TRUE(waitFor([&] { return world->window() != 0; })) << "the window did not come back";
    EXPECT_EQ(world->watcher.registrations().size(), before + 1) << "a second item registered";

    // Asked once: the next close goes to the tray without a question.
    ASSERT_TRUE(world->x.closeWindow(world->window()));
    ASSERT_TRUE(waitFor([&] { return world->window() == 0; }));
    EXPECT_FALSE(world->ui.find("Keep Running", milliseconds(1000)));

    // Start at login: the autostart entry appears with this program and --hidden, and goes.
    const std::string entry = world->configHome() + "/autostart/deskhand.desktop";
    EXPECT_FALSE(fs::exists(entry));
    ASSERT_TRUE(item->click("Start at login"));
    ASSERT_TRUE(waitFor([&] { return fs::exists(entry); })) << entry;
    const std::string text = fileText(entry);
    EXPECT_NE(text.find("Exec=\"" + DeskhandProcess::program().toStdString() + "\" --hidden"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[Desktop Entry]"), std::string::npos);
    EXPECT_TRUE(item->entry("Start at login")->checked);
    ASSERT_TRUE(item->click("Start at login"));
    EXPECT_TRUE(waitFor([&] { return !fs::exists(entry); }));

    // Ctrl+Q quits from the window.
    ASSERT_TRUE(item->click("Open Deskhand"));
    ASSERT_TRUE(waitFor([&] { return world->window() != 0; }));
    world->x.activate(world->window());
    ASSERT_TRUE(waitFor([&] { return world->x.activeWindow() == world->window(); }));
    ASSERT_TRUE(pressKeys("ctrl+q"));
    ASSERT_TRUE(world->deskhand->child().waitForExit());
    EXPECT_EQ(world->deskhand->child().exitCode(), 0) << world->deskhand->child().errorOutput();
    ASSERT_TRUE(world->keypad->waitForNoDeskhand());
}

TEST_F(BackgroundTest, AStartAfterAKilledDeskhandIsNotBlockedByItsLock) {
    int before = world->watcher.registrations().size();
    ASSERT_TRUE(world->deskhand->start());
    ASSERT_TRUE(world->item(before));
    ASSERT_TRUE(world->keypad->waitForDeskhand());
    world->deskhand->kill9();
    ASSERT_TRUE(world->deskhand->child().waitForExit());
    ASSERT_TRUE(world->keypad->waitForNoDeskhand());

    before = world->watcher.registrations().size();
    ASSERT_TRUE(world->deskhand->start());
    auto item = world->item(before);
    ASSERT_TRUE(item) << "the start after kill -9 did not run";
    EXPECT_TRUE(world->keypad->waitForDeskhand());
    ASSERT_TRUE(item->click("Quit Deskhand"));
    ASSERT_TRUE(world->deskhand->child().waitForExit());
    EXPECT_EQ(world->deskhand->child().exitCode(), 0);
}

TEST_F(BackgroundTest, RecentActivityShowsTheKeypadsCommandsButNeverWhatWasTyped) {
    const int before = world->watcher.registrations().size();
    ASSERT_TRUE(world->deskhand->start());
    ASSERT_TRUE(world->item(before));
    ASSERT_TRUE(world->keypad->waitForDeskhand());
    ASSERT_TRUE(world->ui.find("Sign out"));
    // Who is signed in, and the name the keypad knows this computer by.
    EXPECT_TRUE(world->ui.findText(std::string("Signed in as ") + kEmail));
    EXPECT_TRUE(world->ui.findText("This computer: " + world->keypad->deskhand()));

    TestWindow front("E2eActivity");
    ASSERT_TRUE(front.start());
    world->x.activate(front.window());
    ASSERT_TRUE(waitFor([&] { return world->x.activeWindow() == front.window(); }));
    const std::string secret = "hunter2 correct horse";
    ASSERT_TRUE(world->keypad->command({{"type", "type_text"}, {"text", secret}}));
    ASSERT_TRUE(world->keypad->command({{"type", "keypress"}, {"key", "cmd+c"}}));
    ASSERT_TRUE(world->keypad->command(
        {{"type", "open_link"}, {"url", "https://bank.example/login?token=s3cr3t"}}));
    ASSERT_TRUE(world->keypad->command({{"type", "activate_app"}, {"appId", "no.such.App"}}));

    EXPECT_TRUE(world->ui.findText("Typed 21 characters")) << world->ui.describe();
    EXPECT_TRUE(world->ui.findText("Pressed cmd+c"));
    EXPECT_TRUE(world->ui.findText("Opened a link"));
    EXPECT_TRUE(world->ui.findText("Brought App forward"));
    EXPECT_TRUE(world->ui.findText("Failed: Failed to activate application"));
    const std::string screen = world->ui.describe();
    EXPECT_EQ(screen.find("hunter2"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("s3cr3t"), std::string::npos) << screen;

    ASSERT_TRUE(world->deskhand->stop() || !world->deskhand->running());
    ASSERT_TRUE(world->keypad->waitForNoDeskhand());
    const std::string home = world->root + "/home/deskhand";
    for (const std::string& log : {fileText(home + ".out"), fileText(home + ".err")}) {
        EXPECT_FALSE(log.empty());
        EXPECT_EQ(log.find("hunter2"), std::string::npos) << "the typed text reached the log";
        EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << "a link's query reached the log";
    }
}

// Closing the window from each page, with the tray (the answer kept as "quit") and without
// one: the program ends with 0, under AddressSanitizer without a report. The editor cases come
// first: they are driven through the accessibility bus, which after many restarts of a program
// of the same name may take a while to list the new one; the other pages are told apart by
// the relay (a signed-in Deskhand is on it) and the mapped window.
TEST_F(BackgroundTest, ClosingFromEveryPageQuitsCleanly) {
    struct Case {
        const char* name;
        bool tray;
        bool signedIn;
        bool editor;
    };
    const Case cases[] = {
        {"tray, editor", true, true, true},        {"no tray, editor", false, true, true},
        {"no tray, home", false, true, false},     {"tray, home", true, true, false},
        {"no tray, sign-in", false, false, false}, {"tray, sign-in", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world->watcher.hostPresent = c.tray;
        if (c.signedIn) {
            const std::string token = signInAs(*world->relay, kEmail, "deskhand");
            ASSERT_TRUE(world->deskhand->seedSession(token, kEmail));
        } else {
            ASSERT_TRUE(world->deskhand->clearSession());
        }
        ASSERT_TRUE(world->deskhand->start({{"DESKHAND_KEEP_RUNNING", "0"}}));
        ASSERT_TRUE(waitFor([&] { return world->window() != 0; }));
        if (c.signedIn) {
            ASSERT_TRUE(world->keypad->waitForDeskhand());
        } else {
            settle(milliseconds(1500));
            EXPECT_TRUE(world->keypad->deskhands().empty()) << "signed in without a session";
        }
        if (c.editor) {
            ASSERT_TRUE(world->ui.click("Edit yaml")) << world->ui.describe();
            ASSERT_TRUE(world->ui.find("Close")) << world->ui.describe();
        }
        ASSERT_TRUE(world->x.closeWindow(world->window()));
        ASSERT_TRUE(world->deskhand->child().waitForExit()) << "closing did not end it";
        EXPECT_EQ(world->deskhand->child().exitCode(), 0) << world->deskhand->child().errorOutput();
        if (c.signedIn) {
            ASSERT_TRUE(world->keypad->waitForNoDeskhand());
        }
    }
    world->watcher.hostPresent = true;
}

}  // namespace
}  // namespace deskhand::e2e
