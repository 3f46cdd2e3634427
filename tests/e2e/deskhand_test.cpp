// The real Deskhand program end to end: its own process on a private X server with a window
// manager, the local relay as a process, a keypad on the relay, test windows that record what
// reaches them, and a recording URL handler. Every command is checked at the far end (the
// window, the clipboard, the launcher, the window manager, the relay), not only by its reply.
//
// The tests share one Deskhand session and run in this order: the first signs in through the
// window as a person would; the others find it signed in (and restart it from its stored
// session when a test left it stopped).
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace deskhand::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEmail = "person@example.com";

struct World {
    QTemporaryDir temp;
    std::string root = [this] {
        // DESKHAND_E2E_KEEP=1 keeps the run's files (screenshots, relay data, logs).
        temp.setAutoRemove(qEnvironmentVariableIsEmpty("DESKHAND_E2E_KEEP"));
        return temp.path().toStdString();
    }();
    XSession x;
    std::unique_ptr<RelayProcess> relay;
    std::unique_ptr<UrlRecorder> urls;
    std::unique_ptr<DeskhandProcess> deskhand;
    std::unique_ptr<Keypad> keypad;
    Accessibility ui{"Deskhand"};
    // A private system bus with a stand-in for logind, so a test can report a wake from sleep.
    Child systemBus{"dbus-daemon (system)"};
    Child logind{"fake logind"};
    int shots = 0;

    bool start() {
        if (!x.start() || !startSystemBus()) {
            return false;
        }
        relay = std::make_unique<RelayProcess>(root + "/relay");
        urls = std::make_unique<UrlRecorder>(root + "/urls");
        if (!relay->start() || !urls->install()) {
            return false;
        }
        deskhand = std::make_unique<DeskhandProcess>(*relay, root + "/home", *urls);
        keypad =
            std::make_unique<Keypad>(relay->address(), relay->caFile(), relay->dataDir(), kEmail);
        return keypad->connect();
    }

    bool startSystemBus() {
        if (!systemBus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"})) {
            return false;
        }
        const auto address = systemBus.takeLine([](const std::string& l) { return !l.empty(); });
        if (!address) {
            return false;
        }
        setChildVariable("DBUS_SYSTEM_BUS_ADDRESS", QString::fromStdString(*address));
        return logind.start("/usr/bin/python3",
                            {DESKHAND_FAKE_LOGIND, QString::fromStdString(*address)}) &&
               logind.takeLine([](const std::string& l) { return l == "ready"; });
    }

    // Deskhand running and on the relay (started from its stored session when needed), with
    // its home screen showing.
    bool ensureConnected() {
        if (!keypad->streamOpen() && !keypad->connect()) {
            return false;
        }
        if (!deskhand->running() && !deskhand->start()) {
            return false;
        }
        if (!keypad->waitForDeskhand(milliseconds(20'000))) {
            // Not signed in (the sign-in case did not run or failed): store a session as
            // Deskhand does and start it again.
            deskhand->stop();
            const std::string token = signInAs(*relay, kEmail, "deskhand");
            if (token.empty() || !deskhand->seedSession(token, kEmail) || !deskhand->start() ||
                !keypad->waitForDeskhand()) {
                return false;
            }
        }
        // A test that failed inside the editor left it open.
        if (!ui.find("Sign out", milliseconds(500)) && ui.find("Close", milliseconds(500))) {
            ui.click("Close");
        }
        return ui.find("Sign out").has_value();
    }

    // A screenshot of the screen next to the test's output, for a failure.
    void shot(const std::string& what) {
        const std::string path = root + "/" + std::to_string(++shots) + "-" + what + ".png";
        if (x.screenshot(path)) {
            std::cerr << "screenshot: " << path << "\n";
        }
    }
};

class DeskhandTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        world = new World();
        ASSERT_TRUE(world->start());
    }
    static void TearDownTestSuite() {
        if (world->deskhand && world->deskhand->running()) {
            world->deskhand->stop();
        }
        delete world;
        world = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(world) << "the harness did not start";
        if (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) !=
            "SignsInThroughTheWindowAsAPersonWould") {
            ASSERT_TRUE(world->ensureConnected()) << world->deskhand->child().errorOutput();
        }
    }
    void TearDown() override {
        if (HasFailure()) {
            world->shot(::testing::UnitTest::GetInstance()->current_test_info()->name());
        }
    }

    // A test window in front, as the user's current application.
    std::unique_ptr<TestWindow> frontWindow(const std::string& wmClass) {
        auto window = std::make_unique<TestWindow>(wmClass);
        EXPECT_TRUE(window->start());
        bringForward(*window);
        return window;
    }
    void bringForward(const TestWindow& window) {
        EXPECT_TRUE(world->x.activate(window.window()))
            << window.wmClass() << " did not come forward";
    }

    static Json command(const Json& payload) {
        const auto reply = world->keypad->command(payload);
        EXPECT_TRUE(reply) << "no reply to " << payload.dump();
        return reply.value_or(Json());
    }

    static World* world;
};
World* DeskhandTest::world = nullptr;

const Json kSuccess = Json::parse(R"({"success":true})");

TEST_F(DeskhandTest, SignsInThroughTheWindowAsAPersonWould) {
    ASSERT_TRUE(world->deskhand->clearSession());
    ASSERT_TRUE(world->deskhand->start());
    Accessibility& ui = world->ui;
    // The e-mail form: type the address and press Continue.
    ASSERT_TRUE(ui.find("Email")) << "the sign-in screen did not appear:\n" << ui.describe();
    // The keypad's own sign-in left a used code in the mailbox: wait for a new one.
    const auto before = world->relay->mailboxCode(kEmail);
    ASSERT_TRUE(ui.typeInto("Email", kEmail));
    ASSERT_TRUE(ui.click("Continue"));
    // The relay mails a code; the code form names the address.
    std::optional<std::string> code;
    ASSERT_TRUE(waitFor([&] {
        code = world->relay->mailboxCode(kEmail);
        return code.has_value() && code != before;
    }));
    const auto sent = ui.findText("We sent a verification code to");
    ASSERT_TRUE(sent) << "no code form:\n" << ui.describe();
    EXPECT_NE((sent->name + sent->text).find(kEmail), std::string::npos)
        << "the code form does not name the address";
    ASSERT_TRUE(ui.typeInto("Verification Code", *code));
    ASSERT_TRUE(ui.click("Verify Code"));

    // Signed in: Deskhand opens its stream, the home screen names the keypad, and it answers.
    ASSERT_TRUE(world->keypad->waitForDeskhand()) << ui.describe();
    EXPECT_TRUE(ui.findText("keypad-e2e")) << "the status line does not name the keypad";
    EXPECT_EQ(command({{"type", "keypress"}, {"key", ""}}),
              Json::parse(R"({"success":false,"error":"Key cannot be empty"})"));

    // The session survives a restart: no sign-in screen, straight back on the relay.
    ASSERT_TRUE(world->deskhand->stop() || !world->deskhand->running());
    ASSERT_TRUE(world->keypad->waitForNoDeskhand());
    ASSERT_TRUE(world->deskhand->start());
    EXPECT_TRUE(world->keypad->waitForDeskhand());
    EXPECT_TRUE(ui.find("Sign out"));
}

TEST_F(DeskhandTest, KeypressesReachTheFrontWindowWithTheirModifiersInOrder) {
    const auto window = frontWindow("E2eKeys");
    window->clear();
    EXPECT_EQ(command({{"type", "keypress"}, {"key", "cmd+shift+t"}}), kSuccess);
    ASSERT_TRUE(window->waitForEvents("key", 6));
    // Command is the left Control key on X11.
    EXPECT_EQ(
        window->keyLines(),
        (std::vector<std::string>{"press Control_L", "press Shift_L", "press ctrl+shift+t",
                                  "release ctrl+shift+t", "release Shift_L", "release Control_L"}));

    window->clear();
    EXPECT_EQ(command({{"type", "keypress"}, {"key", "cmd+a, b,alt+left"}}), kSuccess);
    ASSERT_TRUE(window->waitForEvents("key", 10));
    EXPECT_EQ(window->keyLines(),
              (std::vector<std::string>{"press Control_L", "press ctrl+a", "release ctrl+a",
                                        "release Control_L", "press b", "release b", "press Alt_L",
                                        "press alt+Left", "release alt+Left", "release Alt_L"}));

    // A refused modifier presses nothing.
    window->clear();
    EXPECT_EQ(command({{"type", "keypress"}, {"key", "command+c"}}),
              Json::parse(R"({"success":false,"error":"Invalid modifier: command. Valid )"
                          R"(modifiers: cmd, ctrl, alt, shift, option"})"));
    settle(milliseconds(300));
    EXPECT_TRUE(window->events("key").empty());
}

TEST_F(DeskhandTest, TypedTextArrivesAndTheClipboardHoldsWhatItHeldBefore) {
    const auto window = frontWindow("E2eText");
    ASSERT_TRUE(window->setClipboard("what the user had copied"));
    window->clear();
    const std::string text = "Grüße, 5 × ✓ — done";
    EXPECT_EQ(command({{"type", "type_text"}, {"text", text}}), kSuccess);
    ASSERT_TRUE(window->waitForEvents("paste", 1));
    EXPECT_EQ(window->events("paste").front()["text"], text);
    // The paste's own clipboard contents go away again.
    std::optional<std::optional<std::string>> clipboard;
    EXPECT_TRUE(waitFor([&] {
        clipboard = window->clipboard();
        return clipboard == std::optional<std::optional<std::string>>("what the user had copied");
    })) << "clipboard: "
        << (clipboard && *clipboard ? **clipboard : "(none)");
}

TEST_F(DeskhandTest, LinksAndUrisReachTheLauncher) {
    const UrlRecorder& urls = *world->urls;
    EXPECT_EQ(command({{"type", "open_link"}, {"url", "https://example.com/e2e?q=1#part"}}),
              kSuccess);
    EXPECT_TRUE(urls.waitForUrl("https://example.com/e2e?q=1#part"));
    EXPECT_EQ(command({{"type", "open_link"}, {"url", "mailto:ann@example.com"}}), kSuccess);
    EXPECT_TRUE(urls.waitForUrl("mailto:ann@example.com"));
    // "~" is Deskhand's home; a local file reaches the handler by its path.
    const fs::path home = world->root + "/home";
    std::ofstream(home / "notes.txt") << "notes\n";
    EXPECT_EQ(command({{"type", "open"}, {"uri", "file:///~/notes.txt"}}), kSuccess);
    EXPECT_TRUE(waitFor([&] {
        const auto all = urls.urls();
        return std::find_if(all.begin(), all.end(), [&](const std::string& u) {
                   return u.find((home / "notes.txt").string()) != std::string::npos;
               }) != all.end();
    }));
    // A path, also after "~", is a local file too.
    const std::size_t opened = urls.urls().size();
    EXPECT_EQ(command({{"type", "open"}, {"uri", "~/notes.txt"}}), kSuccess);
    EXPECT_TRUE(waitFor([&] { return urls.urls().size() == opened + 1; }));
    EXPECT_NE(urls.urls().back().find((home / "notes.txt").string()), std::string::npos)
        << urls.urls().back();
    // Refused links reach nothing; a scheme no application has is not reported as opened.
    EXPECT_EQ(command({{"type", "open"}, {"uri", "x-deskhand-nobody:thing"}}),
              Json::parse(R"({"success":false,"error":)"
                          R"("Failed to open URL - no application can handle this URL"})"));
    const std::size_t before = urls.urls().size();
    EXPECT_EQ(command({{"type", "open_link"}, {"url", "ftp://example.com/file"}}),
              Json::parse(R"({"success":false,"error":"Invalid URL format"})"));
    settle(milliseconds(500));
    EXPECT_EQ(urls.urls().size(), before);
}

TEST_F(DeskhandTest, ActivateAppBringsARunningWindowForwardAndRunningAppsListIt) {
    const auto alpha = frontWindow("E2eAlpha");
    const auto beta = frontWindow("E2eBeta");
    EXPECT_EQ(command({{"type", "activate_app"}, {"appId", "E2eAlpha"}}), kSuccess);
    EXPECT_TRUE(waitFor([&] { return world->x.activeWindow() == alpha->window(); }))
        << "active: " << world->x.classOf(world->x.activeWindow());

    const Json apps = command({{"type", "get_running_apps"}});
    ASSERT_EQ(apps.value("success", false), true) << apps.dump();
    std::map<std::string, Json> byId;
    for (const auto& app : apps["apps"]) {
        byId[app.value("bundleId", "")] = app;
    }
    ASSERT_TRUE(byId.count("E2eAlpha")) << apps.dump();
    ASSERT_TRUE(byId.count("E2eBeta")) << apps.dump();
    EXPECT_EQ(byId["E2eAlpha"]["isActive"], true);
    EXPECT_EQ(byId["E2eBeta"]["isActive"], false);
    EXPECT_EQ(byId["E2eAlpha"]["pid"], std::to_string(alpha->pid()));
    EXPECT_TRUE(byId["E2eAlpha"]["icon"].is_string() &&
                !byId["E2eAlpha"]["icon"].get<std::string>().empty())
        << "the window's icon is sent as a PNG";

    EXPECT_EQ(command({{"type", "activate_app"}, {"appId", "no.such.App"}}),
              Json::parse(R"({"success":false,"error":"Failed to activate application - app )"
                          R"(might not be running"})"));
}

TEST_F(DeskhandTest, RaisingAnotherWindowSendsTheAppUpdate) {
    const auto first = frontWindow("E2eFirst");
    const auto second = std::make_unique<TestWindow>("E2eSecond");
    ASSERT_TRUE(second->start());
    bringForward(*first);
    ASSERT_TRUE(world->keypad->update("active_app_changed", Clock::now() - std::chrono::hours(1)));
    // Let the monitor report the first window, then raise the second.
    ASSERT_TRUE(waitFor([&] {
        world->keypad->pump();
        const auto& all = world->keypad->received();
        return std::any_of(all.rbegin(), all.rend(), [](const Keypad::Received& r) {
            return r.payload.is_object() && r.payload.value("bundleId", Json()) == "E2eFirst";
        });
    }));
    const auto raised = Clock::now();
    ASSERT_TRUE(world->x.activate(second->window()));
    // (A moment with nothing in front, told when it lasts, may come before it under load.)
    std::optional<Keypad::Received> update;
    std::string seen;
    ASSERT_TRUE(waitFor([&] {
        world->keypad->pump();
        seen.clear();
        for (const auto& r : world->keypad->received()) {
            if (r.at < raised || !r.payload.is_object() ||
                r.payload.value("type", "") != "active_app_changed")
                continue;
            seen += r.payload.dump() + " ";
            if (r.payload.value("bundleId", Json()) == "E2eSecond") {
                update = r;
                return true;
            }
        }
        return false;
    })) << "no update for the raised window; seen after raising it: "
        << seen;
    EXPECT_EQ(update->payload,
              Json::parse(R"({"type":"active_app_changed","bundleId":"E2eSecond"})"));
    std::cout << "monitor update after raising a window: "
              << std::chrono::duration_cast<milliseconds>(update->at - raised).count()
              << " ms (target: within 1000 ms)\n";
}

TEST_F(DeskhandTest, ChromeQueriesAnswerTheirErrorsWhereChromeIsAbsent) {
    const Json tabs = command({{"type", "get_chrome_tabs"}});
    EXPECT_EQ(tabs.value("success", true), false);
    EXPECT_EQ(tabs.value("error", "").rfind("Failed to get Chrome tabs: ", 0), 0u) << tabs.dump();
    const Json tab = command({{"type", "activate_tab"}, {"tabId", "2"}});
    EXPECT_EQ(tab.value("success", true), false);
    const std::string error = tab.value("error", "");
    EXPECT_TRUE(error == "Failed to activate Chrome tab - tab might not exist" ||
                error.rfind("Error activating tab: ", 0) == 0)
        << tab.dump();
    EXPECT_EQ(command({{"type", "activate_tab"}, {"tabId", "two"}}),
              Json::parse(R"({"success":false,"error":"Invalid tab ID - must be a number"})"));
}

TEST_F(DeskhandTest, KeypadSimGetsItsReplyWhenItIsTheKeypad) {
    // Replies go to the keypad Deskhand knows: the simulator alone on the account.
    world->keypad->disconnect();
    const e2e::Run run = runToEnd(
        KEYPAD_SIM_EXE, {"--relay", QString::fromStdString(world->relay->address()), "--ca",
                         QString::fromStdString(world->relay->caFile()), "--mailbox",
                         QString::fromStdString(world->relay->dataDir()), "--email", kEmail,
                         "--timeout", "30", "send", R"({"type":"activate_tab","tabId":"x"})"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.out, "{\"success\":false,\"error\":\"Invalid tab ID - must be a number\"}\n");
    ASSERT_TRUE(world->keypad->connect());
}

// The libraries of /proc/PID/maps among names, by the names found.
std::set<std::string> mappedOf(pid_t pid, const std::vector<std::string>& names) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> found;
    std::string line;
    while (std::getline(maps, line)) {
        for (const auto& name : names) {
            if (line.find("/" + name) != std::string::npos)
                found.insert(name);
        }
    }
    return found;
}

TEST_F(DeskhandTest, TheEditorsLibrariesAreMappedOnlyOnceTheEditorOpens) {
    const std::vector<std::string> editorLibraries = {"libdeskhand_editor.so",
                                                      "libqscintilla2_qt6.so",
                                                      "libQt6PrintSupport.so", "libyaml-cpp.so"};
    // A fresh start from the stored session, signed in and on the relay.
    ASSERT_TRUE(world->deskhand->stop());
    ASSERT_TRUE(world->ensureConnected()) << world->deskhand->child().errorOutput();
    const pid_t pid = world->deskhand->pid();
    ASSERT_FALSE(mappedOf(pid, {"libApp.so"}).empty()) << "no core in /proc/" << pid << "/maps";
    EXPECT_EQ(mappedOf(pid, editorLibraries), std::set<std::string>{})
        << "mapped before the editor opened";

    Accessibility& ui = world->ui;
    ASSERT_TRUE(ui.click("Edit yaml"));
    ASSERT_TRUE(ui.find("Push to keypad")) << ui.describe();
    EXPECT_EQ(mappedOf(pid, editorLibraries),
              std::set<std::string>(editorLibraries.begin(), editorLibraries.end()));
    ASSERT_TRUE(ui.click("Close"));
    EXPECT_TRUE(ui.find("Edit yaml"));
}

TEST_F(DeskhandTest, YamlPushedFromTheEditorIsWhatGetConfigReturnsAndTheKeypadIsTold) {
    Accessibility& ui = world->ui;
    // The user copies a configuration from somewhere else and pastes it into the editor.
    const auto source = std::make_unique<TestWindow>("E2eYamlSource");
    ASSERT_TRUE(source->start());
    const std::string yaml = "grid: [3, 4]\nkeys:\n  - label: Copy\n    keypress: cmd+c\n";
    ASSERT_TRUE(source->setClipboard(yaml));
    const unsigned long deskhandWindow = world->x.windowOfClass("Deskhand");
    ASSERT_NE(deskhandWindow, 0u);
    ASSERT_TRUE(world->x.activate(deskhandWindow));

    ASSERT_TRUE(ui.click("Edit yaml"));
    ASSERT_TRUE(ui.find("Push to keypad"));
    ASSERT_TRUE(ui.click("YAML configuration"));
    ASSERT_TRUE(pressKeys("ctrl+a ctrl+v"));
    ASSERT_TRUE(ui.findText("keypress: cmd+c")) << "the pasted text is not in the editor:\n"
                                                << ui.describe();
    const auto pushed = Clock::now();
    ASSERT_TRUE(ui.click("Push to keypad"));
    EXPECT_TRUE(world->keypad->update("keypad_configuration_updated", pushed));
    std::optional<std::string> stored;
    EXPECT_TRUE(waitFor([&] {
        stored = getConfig(*world->relay, world->keypad->token());
        return stored && *stored == yaml;
    })) << "GetConfig: "
        << stored.value_or("(failed)");
    ASSERT_TRUE(ui.click("Close"));
    EXPECT_TRUE(ui.find("Edit yaml"));
}

TEST_F(DeskhandTest, ReconnectsByItselfWhenTheRelayComesBackWithinTwoSeconds) {
    world->relay->kill9();
    settle(milliseconds(500));
    ASSERT_TRUE(world->relay->start());
    ASSERT_TRUE(waitFor([&] { return world->keypad->pump() || world->keypad->connect(); }));
    ASSERT_TRUE(world->keypad->waitForDeskhand()) << "Deskhand did not reconnect by itself";
    EXPECT_EQ(command({{"type", "activate_tab"}, {"tabId", "x"}}),
              Json::parse(R"({"success":false,"error":"Invalid tab ID - must be a number"})"));
    EXPECT_TRUE(world->deskhand->running());
}

TEST_F(DeskhandTest, GivesUpAfterALongOutageAndRetryReconnects) {
    Accessibility& ui = world->ui;
    world->relay->kill9();
    // Three reconnections (after 2, 4 and 6 s) fail, then the status line gives up and says so
    // in plain words (the connection's own text is behind "Details").
    const auto gaveUp = ui.findText("stopped retrying", milliseconds(90'000));
    ASSERT_TRUE(gaveUp) << "no give-up text on the status line:\n" << ui.describe();
    ASSERT_TRUE(ui.find("Retry"));
    ASSERT_TRUE(world->relay->start());
    ASSERT_TRUE(waitFor([&] { return world->keypad->pump() || world->keypad->connect(); }));
    // It stays given up until the user asks.
    settle(milliseconds(3'000));
    world->keypad->pump();
    EXPECT_EQ(world->keypad->deskhand(), "") << "reconnected without Retry";
    ASSERT_TRUE(ui.click("Retry"));
    ASSERT_TRUE(world->keypad->waitForDeskhand());
    EXPECT_EQ(command({{"type", "keypress"}, {"key", ""}}),
              Json::parse(R"({"success":false,"error":"Key cannot be empty"})"));
    EXPECT_TRUE(ui.findText("keypad-e2e"));
}

TEST_F(DeskhandTest, AWakeFromSleepReconnectsAfterTheGiveUpWithoutRetry) {
    Accessibility& ui = world->ui;
    world->relay->kill9();
    ASSERT_TRUE(ui.findText("stopped retrying", milliseconds(90'000))) << ui.describe();
    ASSERT_TRUE(world->relay->start());
    ASSERT_TRUE(waitFor([&] { return world->keypad->pump() || world->keypad->connect(); }));
    settle(milliseconds(2'000));
    world->keypad->pump();
    ASSERT_EQ(world->keypad->deskhand(), "") << "reconnected before the wake";
    // The system reports that it has resumed: the link comes back at once, without "Retry".
    world->logind.write("wake");
    ASSERT_TRUE(world->logind.takeLine([](const std::string& l) { return l == "woke"; }));
    ASSERT_TRUE(world->keypad->waitForDeskhand(milliseconds(20'000)))
        << "no reconnection after the wake";
    EXPECT_EQ(command({{"type", "keypress"}, {"key", ""}}),
              Json::parse(R"({"success":false,"error":"Key cannot be empty"})"));
    EXPECT_TRUE(ui.findText("keypad-e2e"));
}

}  // namespace
}  // namespace deskhand::e2e
