// The input and launch commands: key presses and sequences, typing, links, URIs, Chrome tabs
// and applications.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

#include "tests/engine/engine_fixture.h"

namespace deskhand::testing {
namespace {

using toolkit::MethodResult;
using toolkit::Value;
using toolkit::ValueList;
using toolkit::ValueMap;

const std::string kOk = R"({"success":true})";
std::string errorReply(const std::string& text) {
    return R"({"success":false,"error":")" + text + "\"}";
}
const std::string kValidList = ". Valid modifiers: cmd, ctrl, alt, shift, option";

Value strokeArguments(std::vector<std::string> keys, std::vector<std::string> modifiers) {
    ValueList k, m;
    for (auto& s : keys)
        k.emplace_back(s);
    for (auto& s : modifiers)
        m.emplace_back(s);
    ValueMap map;
    map.set("keys", k);
    map.set("modifiers", m);
    return map;
}

struct Stroke {
    std::vector<std::string> keys;
    std::vector<std::string> modifiers;
};

struct KeypressCase {
    std::string key;
    std::vector<Stroke> strokes;  // expected simulateKeystroke calls, in order
    std::string reply;
};

class Keypresses : public EngineTest, public ::testing::WithParamInterface<KeypressCase> {};

TEST_P(Keypresses, SplitIntoStrokes) {
    const auto& c = GetParam();
    bridge->replyValue("simulateKeystroke", true);
    Json cmd = Json::object();
    cmd["type"] = "keypress";
    cmd["key"] = c.key;
    EXPECT_EQ(command(cmd.dump()), c.reply);
    const auto calls = bridge->callsOf("simulateKeystroke");
    ASSERT_EQ(calls.size(), c.strokes.size()) << c.key;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].arguments, strokeArguments(c.strokes[i].keys, c.strokes[i].modifiers))
            << c.key << " stroke " << i << ": " << calls[i].arguments.debugString();
    }
    EXPECT_TRUE(logged("Simulating keypress: " + c.key));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Keypresses,
    ::testing::Values(
        KeypressCase{"cmd+c", {{{"c"}, {"cmd"}}}, kOk},
        KeypressCase{"Cmd+Shift+T", {{{"t"}, {"cmd", "shift"}}}, kOk},
        KeypressCase{"a", {{{"a"}, {}}}, kOk},
        KeypressCase{"ctrl+alt+option+f5", {{{"f5"}, {"ctrl", "alt", "option"}}}, kOk},
        KeypressCase{"+", {}, errorReply("Invalid modifier: " + kValidList)},
        KeypressCase{"command+c", {}, errorReply("Invalid modifier: command" + kValidList)},
        KeypressCase{"fn+f1", {}, errorReply("Invalid modifier: fn" + kValidList)},
        KeypressCase{" cmd+c", {}, errorReply("Invalid modifier:  cmd" + kValidList)},
        KeypressCase{"cmd+a, cmd+c", {{{"a"}, {"cmd"}}, {{"c"}, {"cmd"}}}, kOk},
        KeypressCase{"a,,b", {{{"a"}, {}}, {{"b"}, {}}}, kOk}, KeypressCase{",", {}, kOk},
        KeypressCase{" Shift+Tab ,  ", {{{"tab"}, {"shift"}}}, kOk},
        // Unicode whitespace (no-break space, ideographic space, byte order mark) is trimmed too.
        KeypressCase{"cmd+a,\u00a0cmd+c\u3000,\ufeff", {{{"a"}, {"cmd"}}, {{"c"}, {"cmd"}}}, kOk},
        KeypressCase{"\u00a0cmd+c", {}, errorReply("Invalid modifier: \u00a0cmd" + kValidList)},
        KeypressCase{
            "cmd+a, foo+c", {{{"a"}, {"cmd"}}}, errorReply("Invalid modifier: foo" + kValidList)},
        KeypressCase{"", {}, errorReply("Key cannot be empty")}));

TEST_F(EngineTest, SequencePausesFiftyMillisecondsAfterEachCombination) {
    bridge->replyValue("simulateKeystroke", true);
    const auto start = clock().nowMs();
    EXPECT_EQ(command(R"({"type":"keypress","key":"cmd+a, , cmd+c, x"})"), kOk);
    const auto calls = bridge->callsOf("simulateKeystroke");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].atMs - start, 0);
    EXPECT_EQ(calls[1].atMs - start, 50);
    EXPECT_EQ(calls[2].atMs - start, 100);
    // The reply leaves after the pause that follows the last combination.
    EXPECT_EQ(clock().nowMs() - start, 150);
}

// A sequence of n combinations (empty parts between them, which press nothing, do not count).
std::string sequenceOf(int n) {
    std::string key;
    for (int i = 0; i < n; ++i) {
        key += i == 0 ? "cmd+a" : i % 10 == 0 ? ", , cmd+a" : ",cmd+a";
    }
    return R"({"type":"keypress","key":")" + key + ",\"}";
}

TEST_F(EngineTest, SequencesOfMoreThanSixtyFourCombinationsAreRefusedBeforeAnyPress) {
    bridge->replyValue("simulateKeystroke", true);
    EXPECT_EQ(command(sequenceOf(64)), kOk);
    EXPECT_EQ(bridge->callsOf("simulateKeystroke").size(), 64u);

    bridge->calls.clear();
    const auto start = clock().nowMs();
    EXPECT_EQ(command(sequenceOf(65)),
              errorReply("Key sequence too long - at most 64 key combinations, got 65"));
    EXPECT_TRUE(bridge->calls.empty());
    EXPECT_EQ(clock().nowMs(), start);
    EXPECT_EQ(command(sequenceOf(1000)),
              errorReply("Key sequence too long - at most 64 key combinations, got 1000"));
    EXPECT_TRUE(bridge->calls.empty());
    // Commas alone press nothing and are no sequence to refuse.
    EXPECT_EQ(command(R"({"type":"keypress","key":")" + std::string(5000, ',') + "\"}"), kOk);
    EXPECT_TRUE(bridge->calls.empty());
}

TEST_F(EngineTest, KeypressFalseResults) {
    bridge->replyValue("simulateKeystroke", false);
    EXPECT_EQ(command(R"({"type":"keypress","key":"cmd+c"})"),
              errorReply("Failed to simulate keypress - accessibility permissions may be "
                         "required"));
    EXPECT_EQ(command(R"({"type":"keypress","key":"a,b"})"),
              errorReply("Failed to simulate sequential keypress - accessibility permissions may "
                         "be required"));
    // The sequence stopped at its first part.
    EXPECT_EQ(bridge->callsOf("simulateKeystroke").size(), 2u);
    // A null reply reads as false.
    bridge->replyValue("simulateKeystroke", Value());
    EXPECT_EQ(command(R"({"type":"keypress","key":"a"})"),
              errorReply("Failed to simulate keypress - accessibility permissions may be "
                         "required"));
}

TEST_F(EngineTest, KeypressWithoutAccessibilityIsAnErrorReply) {
    const std::string message =
        "This app needs Accessibility permissions to press keys. Please go to System "
        "Preferences > Security & Privacy > Privacy > Accessibility and add this app.";
    bridge->reply("simulateKeystroke",
                  MethodResult::error("ACCESSIBILITY_PERMISSION_REQUIRED", message));
    const std::string failure =
        "Error simulating keypress: HostBridgeError(ACCESSIBILITY_PERMISSION_REQUIRED, " + message +
        ")";
    EXPECT_EQ(command(R"({"type":"keypress","key":"cmd+c"})"), errorReply(failure));
    EXPECT_EQ(command(R"({"type":"keypress","key":"a, b, c"})"), errorReply(failure));
    EXPECT_EQ(bridge->callsOf("simulateKeystroke").size(), 2u)
        << "a sequence stops at its first refused key";
}

TEST_F(EngineTest, KeypressBridgeErrorMidSequence) {
    int n = 0;
    bridge->responders["simulateKeystroke"] = [&](const toolkit::MethodCall&) {
        return ++n == 1 ? MethodResult::success(true)
                        : MethodResult::error("INVALID_KEY", "Invalid key: nokey");
    };
    const std::string failure = "HostBridgeError(INVALID_KEY, Invalid key: nokey)";
    EXPECT_EQ(command(R"({"type":"keypress","key":"a, nokey, b"})"),
              errorReply("Error simulating keypress: " + failure));
    EXPECT_EQ(bridge->callsOf("simulateKeystroke").size(), 2u);
    EXPECT_EQ(errorLines(), std::vector<std::string>{"Error simulating keypress: " + failure});
}

TEST_F(EngineTest, TypeText) {
    bridge->replyValue("typeText", true);
    EXPECT_EQ(command(R"({"type":"type_text","text":"Grüße, world"})"), kOk);
    ASSERT_EQ(bridge->callsOf("typeText").size(), 1u);
    EXPECT_EQ(bridge->callsOf("typeText")[0].arguments, Value(ValueMap{{"text", "Grüße, world"}}));
    EXPECT_TRUE(logged("Typing text: 12 characters"));

    EXPECT_EQ(command(R"({"type":"type_text","text":""})"), errorReply("Text cannot be empty"));
    EXPECT_EQ(bridge->callsOf("typeText").size(), 1u);

    bridge->replyValue("typeText", false);
    EXPECT_EQ(command(R"({"type":"type_text","text":"x"})"),
              errorReply("Failed to type text - accessibility permissions may be required"));

    bridge->reply("typeText", MethodResult::error("ACCESSIBILITY_PERMISSION_REQUIRED",
                                                  "Accessibility permission is required"));
    EXPECT_EQ(command(R"({"type":"type_text","text":"x"})"),
              errorReply("Error typing text: HostBridgeError(ACCESSIBILITY_PERMISSION_REQUIRED, "
                         "Accessibility permission is required)"));
    bridge->replyValue("typeText", "yes");
    const std::string wrongKind = command(R"({"type":"type_text","text":"x"})");
    EXPECT_EQ(
        wrongKind.rfind(R"({"success":false,"error":"Error typing text: Unexpected reply)", 0), 0u)
        << wrongKind;
}

struct LinkCase {
    const char* url;
    bool accepted;
};

class OpenLinks : public EngineTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(OpenLinks, SchemeDecides) {
    const auto& c = GetParam();
    Json cmd = Json::object();
    cmd["type"] = "open_link";
    cmd["url"] = c.url;
    const std::string reply = command(cmd.dump());
    // The link as logged leaves out its query and fragment.
    EXPECT_TRUE(logged("Opening link: " + redactedLink(c.url)));
    if (c.accepted) {
        EXPECT_EQ(reply, kOk) << c.url;
        ASSERT_EQ(urls.opened.size(), 1u);
        EXPECT_EQ(urls.opened[0].second, UrlOpenMode::ExternalApplication);
    } else {
        EXPECT_EQ(reply, errorReply("Invalid URL format")) << c.url;
        EXPECT_TRUE(urls.opened.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, OpenLinks,
    ::testing::Values(LinkCase{"https://example.com/a?b=c", true},
                      LinkCase{"HTTPS://EXAMPLE.COM/", true}, LinkCase{"http://example.com", true},
                      LinkCase{"https://example.com/page#section", true},
                      LinkCase{"mailto:someone@example.com", true},
                      LinkCase{"tel:+15551234567", true}, LinkCase{"ftp://example.com/file", false},
                      LinkCase{"example.com", false}, LinkCase{"", false},
                      LinkCase{"http://exa mple.com", false}, LinkCase{"http://[::1", false},
                      LinkCase{"http://example.com:port/", false}, LinkCase{"1http://x", false},
                      LinkCase{"file:///etc/hosts", false}));

TEST_F(EngineTest, OpenLinkNobodyAccepts) {
    urls.answer = false;
    EXPECT_EQ(command(R"({"type":"open_link","url":"https://example.com"})"),
              errorReply("Failed to open URL - no application can handle this URL"));
    ASSERT_EQ(urls.opened.size(), 1u);
    EXPECT_EQ(urls.opened[0].first, QUrl("https://example.com"));
}

// Sets or unsets HOME for one test.
class HomeVariable {
public:
    explicit HomeVariable(const char* value) {
        if (const char* old = std::getenv("HOME"))
            m_old = old;
        if (value)
            ::setenv("HOME", value, 1);
        else
            ::unsetenv("HOME");
    }
    ~HomeVariable() {
        if (m_old)
            ::setenv("HOME", m_old->c_str(), 1);
        else
            ::unsetenv("HOME");
    }

private:
    std::optional<std::string> m_old;
};

TEST_F(EngineTest, OpenReplacesTildeWithHome) {
    HomeVariable home("/Users/me");
    EXPECT_EQ(command(R"({"type":"open","uri":"file:///~/Documents"})"), kOk);
    ASSERT_EQ(urls.opened.size(), 1u);
    EXPECT_EQ(urls.opened[0].first, QUrl("file:///Users/me/Documents"));
    EXPECT_EQ(urls.opened[0].second, UrlOpenMode::PlatformDefault);
    EXPECT_EQ(console.lines(), (std::vector<std::string>{
                                   "home: /Users/me",
                                   "scheme: file",
                                   "Going to open uri: file:///Users/me/Documents",
                                   "Parsed uri: file:///Users/me/Documents",
                               }));
}

// A text that is a local path, also once "~" has become the home folder, opens as a local file;
// a local file that does not exist is refused with its path, and nothing is opened.
TEST_F(EngineTest, OpenTakesLocalPathsAsFiles) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string home = dir.path().toStdString();
    ASSERT_TRUE(QDir(dir.path()).mkdir("Documents"));
    QFile hashed(dir.filePath("Notes #1.txt"));
    ASSERT_TRUE(hashed.open(QIODevice::WriteOnly));
    hashed.close();
    HomeVariable homeVariable(home.c_str());
    urls.checkFiles = true;

    struct Case {
        std::string uri;
        std::optional<QUrl> opened;  // none: refused
        std::string reply;
    };
    const auto file = [](const std::string& path) {
        return QUrl::fromLocalFile(QString::fromStdString(path));
    };
    const auto missing = [](const std::string& path) {
        return errorReply("Error opening URI: No such file or directory: " + path);
    };
    const std::vector<Case> cases = {
        {"~", file(home), kOk},
        {"~/Documents", file(home + "/Documents"), kOk},
        {home + "/Documents", file(home + "/Documents"), kOk},
        {"~/Notes #1.txt", file(home + "/Notes #1.txt"), kOk},
        {"file://" + home + "/Documents", file(home + "/Documents"), kOk},
        {"~/Missing", std::nullopt, missing(home + "/Missing")},
        {"/no/such/place", std::nullopt, missing("/no/such/place")},
        {"file:///no/such/place", std::nullopt, missing("/no/such/place")},
        {"https://example.com/~/x", QUrl("https://example.com/~/x"), kOk},
    };
    for (const auto& c : cases) {
        urls.opened.clear();
        Json cmd = Json::object();
        cmd["type"] = "open";
        cmd["uri"] = c.uri;
        EXPECT_EQ(command(cmd.dump()), c.reply) << c.uri;
        if (c.opened) {
            ASSERT_EQ(urls.opened.size(), 1u) << c.uri;
            EXPECT_EQ(urls.opened[0].first, *c.opened) << c.uri;
            EXPECT_EQ(urls.opened[0].second, UrlOpenMode::PlatformDefault);
        } else {
            EXPECT_TRUE(urls.opened.empty()) << c.uri;
        }
    }
    EXPECT_TRUE(
        console.contains("Parsed uri: " + file(home + "/Documents").toString().toStdString()));
}

TEST_F(EngineTest, TypedTextNeverReachesTheLog) {
    bridge->replyValue("typeText", true);
    EXPECT_EQ(command(R"({"type":"type_text","text":"s3cr\u00e9t pass"})"), kOk);
    EXPECT_EQ(bridge->callsOf("typeText")[0].arguments,
              Value(ValueMap{{"text", "s3cr\xC3\xA9t pass"}}));
    EXPECT_TRUE(logged("Typing text: 11 characters"));
    EXPECT_TRUE(
        logged(R"-(Processing client message: {"type":"type_text","text":"(11 characters)"})-"));
    EXPECT_EQ(command(R"({"type":"type_text","text":"x"})"), kOk);
    EXPECT_TRUE(logged("Typing text: 1 character"));
    for (const auto& entry : devlog.entries()) {
        EXPECT_EQ(entry.text.find("s3cr"), std::string::npos) << entry.text;
    }
}

TEST_F(EngineTest, OnlyALeadingTildeStandsForHome) {
    HomeVariable home("/Users/me");
    struct Case {
        std::string uri;
        QUrl opened;
        bool home;  // whether the "~" stood for the home folder
    };
    const std::vector<Case> cases = {
        {"https://example.edu/~alice/cv.pdf", QUrl("https://example.edu/~alice/cv.pdf"), false},
        {"https://example.edu/~/x", QUrl("https://example.edu/~/x"), false},
        {"file:///~alice/notes.txt", QUrl("file:///~alice/notes.txt"), false},
        {"file:///~", QUrl("file:///Users/me"), true},
        {"FILE:///~/Music", QUrl("file:///Users/me/Music"), true},
        {"~/Documents/a~b", QUrl::fromLocalFile("/Users/me/Documents/a~b"), true},
    };
    for (const auto& c : cases) {
        urls.opened.clear();
        console.clear();
        EXPECT_EQ(command(R"({"type":"open","uri":")" + c.uri + R"("})"), kOk) << c.uri;
        ASSERT_EQ(urls.opened.size(), 1u) << c.uri;
        EXPECT_EQ(urls.opened[0].first, c.opened) << c.uri;
        EXPECT_EQ(console.contains("home: /Users/me"), c.home) << c.uri;
    }
}

TEST_F(EngineTest, OpenAcceptsAnySchemeAndBlanksInPaths) {
    EXPECT_EQ(command(R"({"type":"open","uri":"x-apple.systempreferences:com.apple.Keyboard"})"),
              kOk);
    EXPECT_EQ(command(R"({"type":"open","uri":"file:///Users/me/My Files"})"), kOk);
    ASSERT_EQ(urls.opened.size(), 2u);
    EXPECT_EQ(urls.opened[1].first.toLocalFile(), "/Users/me/My Files");
    EXPECT_TRUE(console.contains("scheme: x-apple.systempreferences"));
    urls.answer = false;
    EXPECT_EQ(command(R"({"type":"open","uri":"x-nobody-handles:this"})"),
              errorReply("Failed to open URL - no application can handle this URL"));
}

TEST_F(EngineTest, OpenWithTildeWhileHomeIsUnset) {
    HomeVariable home(nullptr);
    const std::string reply = command(R"({"type":"open","uri":"file:///~/Documents"})");
    EXPECT_EQ(reply.rfind(R"({"success":false,"error":"Error opening link: )", 0), 0u) << reply;
    EXPECT_TRUE(urls.opened.empty());
    EXPECT_TRUE(loggedStartingWith("Error opening file:///~/Documents: "));
}

TEST_F(EngineTest, OpenEmptyUriIsHandedToTheOpener) {
    // The empty text is a well-formed URI reference; no application takes it.
    urls.answer = false;
    EXPECT_EQ(command(R"({"type":"open","uri":""})"),
              errorReply("Failed to open URL - no application can handle this URL"));
    ASSERT_EQ(urls.opened.size(), 1u);
    EXPECT_TRUE(urls.opened[0].first.isEmpty());
    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{"scheme: ", "Going to open uri: ", "Parsed uri: "}));
    EXPECT_FALSE(DesktopUrlOpener().openUrl(urls.opened[0].first, UrlOpenMode::PlatformDefault));
}

TEST_F(EngineTest, OpenTextThatIsNoUri) {
    const std::string reply = command(R"({"type":"open","uri":"http://exa mple.com"})");
    EXPECT_EQ(reply.rfind(R"({"success":false,"error":"Error opening link: Invalid URI)", 0), 0u)
        << reply;
    EXPECT_TRUE(urls.opened.empty());
}

struct TabIdCase {
    const char* tabId;
    std::optional<std::int64_t> index;
};

class TabIds : public EngineTest, public ::testing::WithParamInterface<TabIdCase> {};

TEST_P(TabIds, ParseAsIntegers) {
    const auto& c = GetParam();
    bridge->replyValue("activateChromeTab", true);
    Json cmd = Json::object();
    cmd["type"] = "activate_tab";
    cmd["tabId"] = c.tabId;
    const std::string reply = command(cmd.dump());
    const auto calls = bridge->callsOf("activateChromeTab");
    if (c.index) {
        EXPECT_EQ(reply, kOk) << c.tabId;
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].arguments, Value(ValueMap{{"tabIndex", Value(*c.index)}}));
        EXPECT_TRUE(logged("Activating Chrome tab at index: " + std::to_string(*c.index)));
    } else {
        EXPECT_EQ(reply, errorReply("Invalid tab ID - must be a number")) << c.tabId;
        EXPECT_TRUE(calls.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TabIds,
    ::testing::Values(
        TabIdCase{"3", 3}, TabIdCase{" 3 ", 3}, TabIdCase{"\t3\n", 3}, TabIdCase{"+4", 4},
        TabIdCase{"-2", -2}, TabIdCase{"0x1f", 31}, TabIdCase{"0X1F", 31}, TabIdCase{"-0x10", -16},
        TabIdCase{"010", 10}, TabIdCase{"0", 0}, TabIdCase{"\u00a07\u2003", 7},
        TabIdCase{"\u30007\u2028", 7}, TabIdCase{"7\u00ad", std::nullopt},
        TabIdCase{"9223372036854775807", INT64_MAX}, TabIdCase{"-9223372036854775808", INT64_MIN},
        TabIdCase{"9223372036854775808", std::nullopt}, TabIdCase{"abc", std::nullopt},
        TabIdCase{"", std::nullopt}, TabIdCase{"  ", std::nullopt}, TabIdCase{"3.0", std::nullopt},
        TabIdCase{"1 2", std::nullopt}, TabIdCase{"0x", std::nullopt},
        TabIdCase{"0x1g", std::nullopt}, TabIdCase{"+-1", std::nullopt},
        TabIdCase{"1e2", std::nullopt}));

TEST_F(EngineTest, ActivateTabFailures) {
    bridge->replyValue("activateChromeTab", false);
    EXPECT_EQ(command(R"({"type":"activate_tab","tabId":"9"})"),
              errorReply("Failed to activate Chrome tab - tab might not exist"));
    bridge->reply("activateChromeTab",
                  MethodResult::error("APPLESCRIPT_ERROR", "Failed to activate Chrome tab: bad"));
    EXPECT_EQ(command(R"({"type":"activate_tab","tabId":" 9"})"),
              errorReply("Error activating tab: HostBridgeError(APPLESCRIPT_ERROR, Failed to "
                         "activate Chrome tab: bad)"));
    EXPECT_TRUE(loggedStartingWith("Error activating tab  9: HostBridgeError(APPLESCRIPT_ERROR"));
}

TEST_F(EngineTest, ActivateApp) {
    bridge->replyValue("activateApplication", true);
    EXPECT_EQ(command(R"({"type":"activate_app","appId":"com.apple.Safari"})"), kOk);
    EXPECT_EQ(bridge->calls.back().arguments, Value(ValueMap{{"bundleId", "com.apple.Safari"}}));
    EXPECT_TRUE(logged("Activating app: com.apple.Safari"));

    bridge->replyValue("activateApplication", false);
    EXPECT_EQ(command(R"({"type":"activate_app","appId":"com.example.gone"})"),
              errorReply("Failed to activate application - app might not be running"));

    bridge->reply("activateApplication",
                  MethodResult::error("INVALID_ARGUMENTS", "Bundle ID is required"));
    EXPECT_EQ(command(R"({"type":"activate_app","appId":""})"),
              errorReply("Error activating app: HostBridgeError(INVALID_ARGUMENTS, Bundle ID is "
                         "required)"));
    EXPECT_TRUE(loggedStartingWith("Error activating app : HostBridgeError(INVALID_ARGUMENTS"));
}

}  // namespace
}  // namespace deskhand::testing
