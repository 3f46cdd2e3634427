// The end-to-end harness's ground truth, before any Deskhand is involved: keys typed through
// XTest reach the focused test window with their modifiers and in order, the window manager
// reports the active window and brings one forward on request, the test windows hand the
// CLIPBOARD to each other, xdg-open reaches the URL recorder, and the relay killed with SIGKILL
// comes back on its port with its data.
#include "tests/e2e/harness.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>

namespace deskhand::e2e {
namespace {

class HarnessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        x = new XSession();
        ASSERT_TRUE(x->start());
    }
    static void TearDownTestSuite() {
        delete x;
        x = nullptr;
    }
    static XSession* x;
    QTemporaryDir temp;
};
XSession* HarnessTest::x = nullptr;

TEST_F(HarnessTest, KeysReachTheActiveWindowWithTheirModifiersInOrder) {
    TestWindow window("KeysWindow");
    ASSERT_TRUE(window.start());
    ASSERT_TRUE(x->activate(window.window()));
    ASSERT_TRUE(window.waitForEvents("focus", 1));

    window.clear();
    ASSERT_TRUE(pressKeys("ctrl+shift+t a"));
    ASSERT_TRUE(window.waitForEvents("key", 8));
    // xdotool lets go of the modifiers before the key; the window records exactly that.
    EXPECT_EQ(window.keyLines(),
              (std::vector<std::string>{"press Control_L", "press Shift_L", "press ctrl+shift+t",
                                        "release Shift_L", "release Control_L", "release t",
                                        "press a", "release a"}));
    // Plain keys also arrive as text.
    window.clear();
    ASSERT_TRUE(typeKeys("Hi 5"));
    ASSERT_TRUE(window.waitForEvents("text", 4));
    std::string text;
    for (const auto& e : window.events("text")) {
        text += e["text"].get<std::string>();
    }
    EXPECT_EQ(text, "Hi 5");
}

TEST_F(HarnessTest, TheWindowManagerTracksAndMovesTheActiveWindow) {
    TestWindow first("FirstWindow");
    TestWindow second("SecondWindow");
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(waitFor([&] {
        const auto all = x->clientWindows();
        return std::count(all.begin(), all.end(), first.window()) == 1 &&
               std::count(all.begin(), all.end(), second.window()) == 1;
    }));
    EXPECT_EQ(x->windowOfClass("FirstWindow"), first.window());
    for (const TestWindow* w : {&first, &second, &first}) {
        ASSERT_TRUE(x->activate(w->window()))
            << w->wmClass() << "; X errors: " << xsession::lastError();
        const unsigned long active = x->activeWindow();
        EXPECT_EQ(active, w->window());
        EXPECT_EQ(x->classOf(active), w->wmClass());
    }
}

TEST_F(HarnessTest, TestWindowsServeAndReadTheClipboard) {
    TestWindow owner("OwnerWindow");
    TestWindow reader("ReaderWindow");
    ASSERT_TRUE(owner.start());
    ASSERT_TRUE(reader.start());
    ASSERT_TRUE(owner.setClipboard("kept: äö ✓"));
    EXPECT_EQ(reader.clipboard(), std::optional<std::optional<std::string>>("kept: äö ✓"));
    ASSERT_TRUE(reader.setClipboard("second"));
    ASSERT_TRUE(owner.waitForEvents("lost-clipboard", 1));
    EXPECT_EQ(owner.clipboard(), std::optional<std::optional<std::string>>("second"));

    // Ctrl+V in a window reads the clipboard at that moment.
    ASSERT_TRUE(x->activate(owner.window()));
    owner.clear();
    ASSERT_TRUE(pressKeys("ctrl+v"));
    ASSERT_TRUE(owner.waitForEvents("paste", 1));
    EXPECT_EQ(owner.events("paste").front()["text"], "second");
}

TEST_F(HarnessTest, XdgOpenReachesTheUrlRecorder) {
    UrlRecorder recorder(temp.path().toStdString() + "/urls");
    ASSERT_TRUE(recorder.install());
    QProcessEnvironment env = childEnvironment();
    recorder.applyTo(env);
    const std::string file = temp.path().toStdString() + "/note.txt";
    std::ofstream(file) << "note\n";
    const std::vector<std::string> urls = {"https://example.com/a?b=1", "mailto:ann@example.com",
                                           "tel:+15551234567", "file://" + file};
    for (const std::string& url : urls) {
        Child open("xdg-open");
        ASSERT_TRUE(open.start("xdg-open", {QString::fromStdString(url)}, env));
        EXPECT_TRUE(open.waitForExit());
        // xdg-open hands a local file over by its path.
        const bool arrived = waitFor([&] {
            const auto all = recorder.urls();
            return std::find(all.begin(), all.end(), url) != all.end() ||
                   (url == "file://" + file &&
                    std::find(all.begin(), all.end(), file) != all.end());
        });
        EXPECT_TRUE(arrived) << url << "\n" << open.errorOutput();
    }
    EXPECT_EQ(recorder.urls().size(), 4u);
}

TEST_F(HarnessTest, AKilledRelayComesBackOnItsPortWithItsData) {
    RelayProcess relay(temp.path().toStdString() + "/relay");
    ASSERT_TRUE(relay.start());
    const int port = relay.port();
    Keypad keypad(relay.address(), relay.caFile(), relay.dataDir(), "harness@example.com");
    ASSERT_TRUE(keypad.connect());

    relay.kill9();
    EXPECT_TRUE(relay.crashed());
    EXPECT_TRUE(waitFor([&] { return !keypad.pump(); })) << "the stream ends with the relay";
    ASSERT_TRUE(relay.start());
    EXPECT_EQ(relay.port(), port);
    // The stored session survived: the same token opens a stream again.
    ASSERT_TRUE(keypad.connect());
    EXPECT_TRUE(keypad.streamOpen());
}

}  // namespace
}  // namespace deskhand::e2e
