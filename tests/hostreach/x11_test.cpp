// The X11 backend on a real X server (Xvfb): key events reach the focused window, windows
// are described as applications, activation moves the focus, and typing goes through the
// clipboard and gives it back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QByteArray>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/scheduler.h"
#include "hostreach/hostreach_plugin.h"
#include "hostreach/system/x11/x11_host_system.h"
#include "tests/support/event_loop.h"

// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

namespace deskhand::testing {
namespace {

using toolkit::MethodResult;
using toolkit::Value;
using toolkit::ValueList;
using toolkit::ValueMap;

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

// Another application on the display (tests/hostreach/x11_target.cpp): a window that pastes
// what the clipboard holds on Control+V, and copies or reads the clipboard on command.
class TargetApplication {
public:
    TargetApplication() {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(DESKHAND_X11_TARGET), QStringList());
        m_started = m_process.waitForStarted(10000);
    }
    ~TargetApplication() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Its window, once it is shown.
    std::optional<Window> window() {
        if (!m_started) {
            return std::nullopt;
        }
        const auto ready = next("ready ");
        return ready ? std::optional<Window>(std::stoul(*ready)) : std::nullopt;
    }
    // The next line with this prefix (the rest of it, decoded), running the event loop while
    // waiting so that this process can serve the clipboard meanwhile.
    std::optional<std::string> next(const std::string& prefix) {
        std::optional<std::string> found;
        waitUntil([&] {
            take(m_process.readAllStandardOutput());
            found = pop(prefix);
            return found.has_value();
        });
        return found;
    }
    // Copies, and waits until this process has heard of the new owner of the clipboard (as
    // it has, in use, long before anything is typed).
    bool copy(const std::string& text) { return copied("copy " + encoded(text)); }
    // Copies without letting this process's event loop run until the target has copied.
    bool copyNow(const std::string& text) {
        say("copy " + encoded(text));
        for (int i = 0; i < 100; ++i) {
            if (const auto done = pop("copied")) {
                return true;
            }
            m_process.waitForReadyRead(100);
            take(m_process.readAllStandardOutput());
        }
        return false;
    }
    bool copyEmpty() { return copied("copy-empty"); }
    // From now on each paste asks for the clipboard this long after its Control+V.
    bool slowPastes(int milliseconds) {
        say("slow " + std::to_string(milliseconds));
        return next("slow").has_value();
    }
    // What the target reads from the clipboard now.
    std::optional<std::string> read() {
        say("read");
        return next("clipboard ");
    }

private:
    static std::string encoded(const std::string& text) {
        return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
    }
    bool copied(const std::string& command) {
        bool changed = false;
        const QObject context;
        QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, &context,
                         [&](QClipboard::Mode mode) { changed |= mode == QClipboard::Clipboard; });
        say(command);
        return next("copied").has_value() && waitUntil([&] { return changed; });
    }
    void say(const std::string& line) {
        m_process.write(QByteArray::fromStdString(line + "\n"));
        m_process.waitForBytesWritten(5000);
    }
    void take(const QByteArray& data) {
        m_buffer += data;
        for (qsizetype end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n')) {
            m_lines.push_back(m_buffer.left(end).toStdString());
            m_buffer.remove(0, end + 1);
        }
    }
    std::optional<std::string> pop(const std::string& prefix) {
        for (auto it = m_lines.begin(); it != m_lines.end(); ++it) {
            if (it->rfind(prefix, 0) == 0 || *it == prefix) {
                const std::string rest = it->substr(std::min(prefix.size(), it->size()));
                m_lines.erase(it);
                return QUrl::fromPercentEncoding(QByteArray::fromStdString(rest)).toStdString();
            }
        }
        return std::nullopt;
    }

    QProcess m_process;
    bool m_started = false;
    QByteArray m_buffer;
    std::vector<std::string> m_lines;
};

class X11Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(display) << "no X display (run under xvfb-run)";
        system = createX11HostSystem(timer());
        ASSERT_TRUE(system);
        plugin = std::make_unique<HostreachPlugin>(system);
    }
    // The backend's delays: Qt's timers unless a fixture says otherwise.
    virtual X11Timer timer() { return {}; }

    void TearDown() override {
        for (const Window w : windows) {
            XDestroyWindow(d(), w);
        }
        if (display) {
            XSync(d(), False);
        }
    }

    Display* d() const { return display.get(); }

    Window makeWindow(const char* resName, const char* resClass) {
        const Window w = XCreateSimpleWindow(d(), DefaultRootWindow(d()), 0, 0, 120, 80, 0, 0, 0);
        windows.push_back(w);
        XClassHint hint{};
        hint.res_name = const_cast<char*>(resName);
        hint.res_class = const_cast<char*>(resClass);
        XSetClassHint(d(), w, &hint);
        const long pid = getpid();
        XChangeProperty(d(), w, XInternAtom(d(), "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        XSelectInput(d(), w, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        XMapWindow(d(), w);
        XSync(d(), False);
        EXPECT_TRUE(waitUntil([&] {
            XWindowAttributes a{};
            XGetWindowAttributes(d(), w, &a);
            return a.map_state == IsViewable;
        }));
        return w;
    }

    // Names the active window on the root window, as a window manager does (none: no window).
    void setActive(Window w) {
        const long id = static_cast<long>(w);
        XChangeProperty(d(), DefaultRootWindow(d()), XInternAtom(d(), "_NET_ACTIVE_WINDOW", False),
                        XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&id),
                        1);
        XSync(d(), False);
    }
    void clearActive() {
        XDeleteProperty(d(), DefaultRootWindow(d()), XInternAtom(d(), "_NET_ACTIVE_WINDOW", False));
        XSync(d(), False);
    }
    // The bundle identifier of the frontmost application, or "none".
    std::string frontmostId() {
        const MethodResult reply = call("getActiveApplication");
        if (!reply.isSuccess()) {
            return "none";
        }
        return reply.value().asMap().find("bundleId")->asString();
    }

    void focus(Window w) {
        XSetInputFocus(d(), w, RevertToParent, CurrentTime);
        XSync(d(), False);
    }

    Window focused() {
        Window w = None;
        int revert = 0;
        XGetInputFocus(d(), &w, &revert);
        return w;
    }

    // The key events that reached w, as "press t ctrl+shift" (modifier keys without state).
    std::vector<std::string> keyEvents(Window w, std::size_t expected) {
        std::vector<std::string> out;
        waitUntil([&] {
            XSync(d(), False);
            XEvent e;
            while (XCheckWindowEvent(d(), w, KeyPressMask | KeyReleaseMask, &e)) {
                const KeySym sym = XLookupKeysym(&e.xkey, 0);
                const char* name = XKeysymToString(sym);
                std::string entry =
                    std::string(e.type == KeyPress ? "press " : "release ") + (name ? name : "?");
                const bool modifierKey = IsModifierKey(sym);
                std::string state;
                if (!modifierKey) {
                    for (const auto& [mask, label] :
                         {std::pair{ControlMask, "ctrl"}, std::pair{Mod1Mask, "alt"},
                          std::pair{ShiftMask, "shift"}}) {
                        if (e.xkey.state & mask) {
                            state += (state.empty() ? "" : "+") + std::string(label);
                        }
                    }
                }
                out.push_back(state.empty() ? entry : entry + " " + state);
            }
            return out.size() >= expected;
        });
        return out;
    }

    // Waits until every clipboard restore of earlier typing has run: a typing call is carried
    // out only then, and an empty text changes nothing.
    bool restoresDone() {
        std::vector<MethodResult> replies;
        plugin->handleMethodCall({"typeText", ValueMap{{"text", ""}}},
                                 [&](MethodResult r) { replies.push_back(std::move(r)); });
        return waitUntil([&] { return !replies.empty(); }) &&
               replies.front() == MethodResult::error("EMPTY_TEXT", "Text cannot be empty");
    }

    // Sends "one" and "two" in two typing calls at once; the target must receive each of its
    // own Control+V, in order, and both calls answer true.
    void expectEachOfTwoCallsPasted(TargetApplication& target) {
        std::vector<MethodResult> replies;
        for (const char* text : {"one", "two"}) {
            plugin->handleMethodCall({"typeText", ValueMap{{"text", text}}},
                                     [&](MethodResult r) { replies.push_back(std::move(r)); });
        }
        EXPECT_EQ(target.next("paste "), "one");
        EXPECT_EQ(target.next("paste "), "two");
        ASSERT_TRUE(waitUntil([&] { return replies.size() == 2; }));
        EXPECT_EQ(replies, (std::vector<MethodResult>{MethodResult::success(true),
                                                      MethodResult::success(true)}));
    }

    MethodResult call(const std::string& method, Value arguments = {}) {
        std::vector<MethodResult> replies;
        plugin->handleMethodCall({method, std::move(arguments)},
                                 [&](MethodResult r) { replies.push_back(std::move(r)); });
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? MethodResult() : replies.front();
    }

    std::unique_ptr<Display, DisplayCloser> display{XOpenDisplay(nullptr)};
    std::vector<Window> windows;
    std::shared_ptr<HostSystem> system;
    std::unique_ptr<HostreachPlugin> plugin;
};

TEST_F(X11Desktop, KeystrokeReachesTheFocusedWindowWithItsModifiers) {
    const Window w = makeWindow("probe", "DeskhandProbe");
    focus(w);
    EXPECT_EQ(call("simulateKeystroke", ValueMap{{"keys", ValueList{"t", "F5"}},
                                                 {"modifiers", ValueList{"cmd", "shift"}}}),
              MethodResult::success(true));
    EXPECT_EQ(keyEvents(w, 8),
              (std::vector<std::string>{"press Control_L", "press Shift_L", "press t ctrl+shift",
                                        "release t ctrl+shift", "press F5 ctrl+shift",
                                        "release F5 ctrl+shift", "release Shift_L",
                                        "release Control_L"}));
}

TEST_F(X11Desktop, FunctionModifierHasNoKeyHere) {
    const Window w = makeWindow("probe", "DeskhandProbe");
    focus(w);
    EXPECT_EQ(call("simulateKeystroke",
                   ValueMap{{"keys", ValueList{"a"}}, {"modifiers", ValueList{"fn"}}}),
              MethodResult::error("EVENT_CREATION_FAILED", "Failed to create modifier key events"));
    XSync(d(), False);
    XEvent e;
    EXPECT_FALSE(XCheckWindowEvent(d(), w, KeyPressMask | KeyReleaseMask, &e));
}

TEST_F(X11Desktop, FocusedWindowIsTheActiveApplication) {
    const Window w = makeWindow("probe", "DeskhandProbe");
    focus(w);
    const MethodResult reply = call("getActiveApplication");
    ASSERT_TRUE(reply.isSuccess()) << reply.debugString();
    const ValueMap& info = reply.value().asMap();
    EXPECT_EQ(*info.find("name"), Value("DeskhandProbe"));
    EXPECT_EQ(*info.find("bundleId"), Value("DeskhandProbe"));
    EXPECT_EQ(*info.find("pid"), Value(std::to_string(getpid())));
    EXPECT_EQ(*info.find("path"),
              Value(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().toStdString()));
    EXPECT_EQ(*info.find("icon"), Value(""));
}

TEST_F(X11Desktop, RunningApplicationsLeaveOutTaskbarlessWindows) {
    makeWindow("probe", "DeskhandProbe");
    const Window hidden = makeWindow("panel", "DeskhandPanel");
    const Atom skip = XInternAtom(d(), "_NET_WM_STATE_SKIP_TASKBAR", False);
    XChangeProperty(d(), hidden, XInternAtom(d(), "_NET_WM_STATE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&skip), 1);
    XSync(d(), False);

    const MethodResult reply = call("getRunningApplications");
    ASSERT_TRUE(reply.isSuccess());
    std::vector<std::string> ids;
    for (const auto& app : reply.value().asList()) {
        ids.push_back(app.asMap().find("bundleId")->asString());
    }
    EXPECT_NE(std::find(ids.begin(), ids.end(), "DeskhandProbe"), ids.end());
    EXPECT_EQ(std::find(ids.begin(), ids.end(), "DeskhandPanel"), ids.end());
}

TEST_F(X11Desktop, IconIsA64PixelSquarePng) {
    const Window w = makeWindow("probe", "DeskhandProbe");
    const long icon[] = {2, 2, 0xffff0000, 0xff00ff00, 0xff0000ff, 0x80ffffff};
    XChangeProperty(d(), w, XInternAtom(d(), "_NET_WM_ICON", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(icon), 6);
    focus(w);
    const MethodResult reply = call("getActiveApplication");
    ASSERT_TRUE(reply.isSuccess());
    // Drawing the icon loads no image format plugin (Qt's writer would load all of them, Qt Svg
    // among them). Checked before the PNG is read back below, which may load them.
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    EXPECT_FALSE(maps.readAll().contains("/imageformats/"));
    const std::string base64 = reply.value().asMap().find("icon")->asString();
    const QImage image =
        QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(base64)), "PNG");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(64, 64));
    EXPECT_EQ(qRed(image.pixel(0, 0)), 255);
}

TEST_F(X11Desktop, ActivatingAnApplicationFocusesItsWindow) {
    const Window a = makeWindow("probe-a", "DeskhandProbeA");
    const Window b = makeWindow("probe-b", "DeskhandProbeB");
    focus(a);
    EXPECT_EQ(call("activateApplication", ValueMap{{"bundleId", "probe-b"}}),
              MethodResult::success(true));
    XSync(d(), False);
    EXPECT_EQ(focused(), b);
    EXPECT_EQ(call("activateApplication", ValueMap{{"bundleId", "deskhandprobea"}}),
              MethodResult::success(true));
    XSync(d(), False);
    EXPECT_EQ(focused(), a);
    for (const char* id : {"org.example.NotInstalled", "../../../bin/sh", "", ".hidden"}) {
        EXPECT_EQ(call("activateApplication", ValueMap{{"bundleId", id}}),
                  MethodResult::success(false))
            << id;
    }
}

TEST_F(X11Desktop, TypingPastesWithControlVAndGivesTheClipboardBack) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("S"));
    const Window w = makeWindow("probe", "DeskhandProbe");
    focus(w);

    EXPECT_EQ(call("typeText", ValueMap{{"text", "h\xC3\xA9llo"}}), MethodResult::success(true));
    EXPECT_EQ(clipboard->text(), QString::fromUtf8("h\xC3\xA9llo"));
    EXPECT_EQ(keyEvents(w, 4), (std::vector<std::string>{"press Control_L", "press v ctrl",
                                                         "release v ctrl", "release Control_L"}));
    EXPECT_TRUE(waitUntil([&] { return clipboard->text() == QStringLiteral("S"); }));
}

// Lower bounds only: the pauses are never shorter than asked, however loaded the machine is.
TEST_F(X11Desktop, KeysOfOneStrokeArePausedApart) {
    const Window w = makeWindow("probe", "DeskhandProbe");
    focus(w);
    QElapsedTimer elapsed;
    elapsed.start();
    // Three keys: a 10 ms pause after each of them.
    EXPECT_EQ(call("simulateKeystroke",
                   ValueMap{{"keys", ValueList{"a", "b", "c"}}, {"modifiers", ValueList{}}}),
              MethodResult::success(true));
    EXPECT_GE(elapsed.nsecsElapsed(), 30'000'000);
}

TEST_F(X11Desktop, TheUsersClipboardComesBackNoSoonerThanTheRestoreDelay) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("S"));
    const Window w = makeWindow("probe", "DeskhandProbe");
    focus(w);
    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_EQ(call("typeText", ValueMap{{"text", "hello"}}), MethodResult::success(true));
    ASSERT_TRUE(waitUntil([&] { return clipboard->text() == QStringLiteral("S"); }));
    EXPECT_GE(elapsed.elapsed(), 100) << "restored before its 100 ms delay";
}

TEST_F(X11Desktop, TwoPastesInARowStillEndWithTheUsersClipboard) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("S"));
    const Window w = makeWindow("probe", "DeskhandProbe");
    focus(w);
    std::vector<MethodResult> replies;
    for (const char* text : {"one", "two"}) {
        plugin->handleMethodCall({"typeText", ValueMap{{"text", text}}},
                                 [&](MethodResult r) { replies.push_back(std::move(r)); });
    }
    EXPECT_EQ(clipboard->text(), QStringLiteral("one")) << "the second call waits";
    ASSERT_TRUE(waitUntil([&] { return replies.size() == 2; }));
    EXPECT_EQ(replies, (std::vector<MethodResult>{MethodResult::success(true),
                                                  MethodResult::success(true)}));
    // Once every restore has run, none has brought typed text back.
    ASSERT_TRUE(restoresDone());
    EXPECT_EQ(clipboard->text(), QStringLiteral("S"));
}

// Typing into another process: two calls close together each paste their own text, since the
// second waits until the first one's text has been read and given back.
TEST_F(X11Desktop, TypingCallsCloseTogetherEachReachAnotherApplication) {
    TargetApplication target;
    const auto window = target.window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(target.copy("S"));  // the user's clipboard, held by the other application
    focus(*window);

    expectEachOfTwoCallsPasted(target);
    if (HasFatalFailure())
        return;
    // Afterwards the other application finds its own text on the clipboard again.
    EXPECT_TRUE(waitUntil([&] { return target.read() == "S"; }));
}

// Something copied while the typed text waits for its restore stays on the clipboard.
TEST_F(X11Desktop, WhatIsCopiedDuringAPasteIsNotOverwritten) {
    TargetApplication target;
    ASSERT_TRUE(target.window());
    ASSERT_TRUE(target.copy("S"));
    focus(makeWindow("probe", "DeskhandProbe"));

    EXPECT_EQ(call("typeText", ValueMap{{"text", "typed"}}), MethodResult::success(true));
    // The user copies in the other application before this process is back in its event
    // loop, so well before the restore is due.
    ASSERT_TRUE(target.copyNow("U"));
    ASSERT_TRUE(restoresDone());
    EXPECT_EQ(target.read(), "U");
}

TEST_F(X11Desktop, AnEmptyClipboardEntryComesBackEmpty) {
    TargetApplication target;
    const auto window = target.window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(target.copyEmpty());
    focus(*window);

    EXPECT_EQ(call("typeText", ValueMap{{"text", "typed"}}), MethodResult::success(true));
    EXPECT_EQ(target.next("paste "), "typed");
    ASSERT_TRUE(restoresDone());
    EXPECT_EQ(target.read(), "");
}

// A busy application asks for the pasted text long after its Control+V: each text stays on
// the clipboard until it has been asked for, so both reach it in order, and the user's
// clipboard comes back afterwards.
TEST_F(X11Desktop, AnApplicationSlowToAskForThePasteStillGetsEachText) {
    TargetApplication target;
    const auto window = target.window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(target.copy("S"));
    ASSERT_TRUE(target.slowPastes(300));
    focus(*window);

    expectEachOfTwoCallsPasted(target);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(restoresDone());
    EXPECT_EQ(target.read(), "S");
}

// A window that never asks for the text cannot keep the user's clipboard away: it comes back
// after the reader limit, and not before.
TEST_F(X11Desktop, ARestoreWaitsForAReaderOnlySoLong) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("S"));
    focus(makeWindow("probe", "DeskhandProbe"));  // takes the keys, never reads the clipboard
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(call("typeText", ValueMap{{"text", "typed"}}), MethodResult::success(true));
    ASSERT_TRUE(waitUntil([&] { return clipboard->text() == QStringLiteral("S"); }));
    EXPECT_GE(elapsed.elapsed(), 2000);
}

// A copy in this process's own window (a text field's Copy, through Qt's clipboard) while the
// typed text waits for its restore is a copy like any other: it stays.
TEST_F(X11Desktop, WhatThisProcessCopiesDuringAPasteIsNotOverwritten) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("S"));
    focus(makeWindow("probe", "DeskhandProbe"));  // never reads the clipboard

    EXPECT_EQ(call("typeText", ValueMap{{"text", "typed"}}), MethodResult::success(true));
    clipboard->setText(QStringLiteral("copied here"));
    ASSERT_TRUE(restoresDone());
    EXPECT_EQ(clipboard->text(), QStringLiteral("copied here"));
}

// The window manager names the active window on the root window; the backend hears each
// change and reads a window's class again when it changes, also when it comes late.
TEST_F(X11Desktop, TheFrontmostWindowIsToldAndItsLateClassIsRead) {
    int changes = 0;
    ASSERT_TRUE(system->observeFrontmostApplication([&] { ++changes; }));
    const Window a = makeWindow("probe-a", "DeskhandProbeA");
    const Window late = XCreateSimpleWindow(d(), DefaultRootWindow(d()), 0, 0, 50, 50, 0, 0, 0);
    windows.push_back(late);
    XMapWindow(d(), late);
    setActive(a);
    EXPECT_TRUE(waitUntil([&] { return changes > 0; }));
    EXPECT_EQ(frontmostId(), "DeskhandProbeA");

    changes = 0;
    setActive(late);  // no class yet: no application
    EXPECT_TRUE(waitUntil([&] { return changes > 0; }));
    EXPECT_EQ(frontmostId(), "none");

    const auto setClass = [&](const char* resClass) {
        changes = 0;
        XClassHint hint{};
        hint.res_name = const_cast<char*>("late");
        hint.res_class = const_cast<char*>(resClass);
        XSetClassHint(d(), late, &hint);
        XSync(d(), False);
        return waitUntil([&] { return changes > 0; });
    };
    EXPECT_TRUE(setClass("DeskhandLate")) << "the class coming is told";
    EXPECT_EQ(frontmostId(), "DeskhandLate");
    EXPECT_EQ(frontmostId(), "DeskhandLate");
    EXPECT_TRUE(setClass("DeskhandRenamed")) << "a changed class is told";
    EXPECT_EQ(frontmostId(), "DeskhandRenamed") << "the kept class was forgotten";

    changes = 0;
    clearActive();
    EXPECT_TRUE(waitUntil([&] { return changes > 0; }));
}

// A watch of the frontmost application waits until the window manager names another window,
// and is answered then, with no clock involved.
TEST_F(X11Desktop, ActivatingAnotherWindowAnswersAWatch) {
    const Window a = makeWindow("probe-a", "DeskhandProbeA");
    const Window b = makeWindow("probe-b", "DeskhandProbeB");
    setActive(a);
    ASSERT_TRUE(waitUntil([&] { return frontmostId() == "DeskhandProbeA"; }));
    drainEvents();

    const MethodResult now = call("watchActiveApplication");
    ASSERT_TRUE(now.isSuccess()) << now.debugString();
    const std::int64_t since = now.value().asMap().find("serial")->asInt();
    std::vector<MethodResult> replies;
    plugin->handleMethodCall({"watchActiveApplication", ValueMap{{"since", since}}},
                             [&](MethodResult r) { replies.push_back(std::move(r)); });
    drainEvents();
    EXPECT_TRUE(replies.empty()) << "nothing changed yet";

    setActive(b);
    ASSERT_TRUE(waitUntil([&] { return !replies.empty(); }));
    ASSERT_TRUE(replies.front().isSuccess());
    EXPECT_GT(replies.front().value().asMap().find("serial")->asInt(), since);
    EXPECT_EQ(frontmostId(), "DeskhandProbeB");
    clearActive();
}

// The backend's delays on a manual clock: what happens before a delay has passed can be told
// apart from what happens after it, without waiting for either.
class X11DesktopOnAClock : public X11Desktop {
protected:
    X11Timer timer() override {
        return [this](std::chrono::milliseconds delay, std::function<void()> work) {
            clock.singleShot(delay, std::move(work));
        };
    }
    // Moves the clock on, then handles what that queued.
    void advance(std::chrono::milliseconds delta) {
        clock.advance(delta);
        drainEvents();
    }
    ManualScheduler clock;
};

// Window managers name no window for a moment while the focus moves between two: that moment
// is told only when it lasts.
TEST_F(X11DesktopOnAClock, AMomentWithNoWindowBetweenTwoIsNotTold) {
    int changes = 0;
    ASSERT_TRUE(system->observeFrontmostApplication([&] { ++changes; }));
    const Window a = makeWindow("probe-a", "DeskhandProbeA");
    const Window b = makeWindow("probe-b", "DeskhandProbeB");
    setActive(a);
    ASSERT_TRUE(waitUntil([&] { return changes == 1; }));

    setActive(None);
    setActive(b);
    ASSERT_TRUE(waitUntil([&] { return changes == 2; }));
    EXPECT_EQ(frontmostId(), "DeskhandProbeB");
    advance(std::chrono::milliseconds(100));
    EXPECT_EQ(changes, 2) << "the moment between the two was told";

    setActive(None);
    drainEvents();
    advance(std::chrono::milliseconds(99));
    EXPECT_EQ(changes, 2) << "told before it lasted";
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(frontmostId(), "none");
    clearActive();
}

// A paste read before its restore is due is restored when the restore delay has passed: the
// wait for a reader is over already.
TEST_F(X11DesktopOnAClock, ARestoreAfterTheTextWasReadDoesNotWaitForAReader) {
    TargetApplication target;
    const auto window = target.window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(target.copy("S"));
    focus(*window);

    EXPECT_EQ(call("typeText", ValueMap{{"text", "typed"}}), MethodResult::success(true));
    EXPECT_EQ(target.next("paste "), "typed");
    drainEvents();
    advance(std::chrono::milliseconds(100));
    EXPECT_EQ(target.read(), "S") << "the restore waited for a read that had happened";
}

// With nobody reading the typed text, the restore waits out the whole reader limit.
TEST_F(X11DesktopOnAClock, WithoutAReaderTheRestoreWaitsTheWholeLimit) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("S"));
    focus(makeWindow("probe", "DeskhandProbe"));  // takes the keys, never reads the clipboard

    EXPECT_EQ(call("typeText", ValueMap{{"text", "typed"}}), MethodResult::success(true));
    advance(std::chrono::milliseconds(100));
    EXPECT_EQ(clipboard->text(), QStringLiteral("typed"));
    advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(clipboard->text(), QStringLiteral("typed")) << "restored before the limit";
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(clipboard->text(), QStringLiteral("S"));
}

TEST_F(X11Desktop, AStaleActiveWindowIsNoApplication) {
    const Window gone = XCreateSimpleWindow(d(), DefaultRootWindow(d()), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(d(), gone);
    const Atom active = XInternAtom(d(), "_NET_ACTIVE_WINDOW", False);
    const long id = static_cast<long>(gone);
    XChangeProperty(d(), DefaultRootWindow(d()), active, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&id), 1);
    XSync(d(), False);
    // The query fails on the vanished window and the process lives on.
    EXPECT_EQ(call("getActiveApplication"),
              MethodResult::error("NO_ACTIVE_APP", "Could not get active application"));
    XDeleteProperty(d(), DefaultRootWindow(d()), active);
    XSync(d(), False);
}

TEST_F(X11Desktop, ApplicationWithoutAWindowIsLaunchedFromItsDesktopEntry) {
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    ASSERT_TRUE(QDir(data.path()).mkpath("applications"));
    const QString marker = data.filePath("launched");
    QFile entry(data.filePath("applications/org.example.Probe.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Probe\nExec=touch \"" + marker.toUtf8() +
                "\" %U\n");
    entry.close();
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toUtf8());

    EXPECT_EQ(call("activateApplication", ValueMap{{"bundleId", "org.example.Probe"}}),
              MethodResult::success(true));
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(marker); }));
    EXPECT_EQ(call("activateApplication", ValueMap{{"bundleId", "org.example.Missing"}}),
              MethodResult::success(false));

    if (savedDataHome.isEmpty()) {
        qunsetenv("XDG_DATA_HOME");
    } else {
        qputenv("XDG_DATA_HOME", savedDataHome);
    }
}

TEST_F(X11Desktop, ChromeScriptsAreNotAvailable) {
    EXPECT_EQ(call("getChromeTabsInfo"),
              MethodResult::error("APPLESCRIPT_ERROR",
                                  "Failed to get Chrome tabs: AppleScript is not available on "
                                  "this system"));
}

TEST_F(X11Desktop, PermissionsNameXTestAsTheKeyPermissionAndNoSettingsPage) {
    // Xvfb has the XTest extension, so synthetic key events reach other clients; there is no
    // permission for scripting Chrome and no settings page to open.
    EXPECT_EQ(call("getPermissions", ValueMap{{"promptForAccessibility", true}}),
              MethodResult::success(
                  ValueMap{{"accessibility", true}, {"chromeAutomation", "notApplicable"}}));
}

}  // namespace
}  // namespace deskhand::testing
