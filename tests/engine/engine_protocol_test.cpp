// The keypad protocol: routing of received payloads, the command table, parameter checks, the
// query commands, reply encoding, and decoding limits.
#include <gtest/gtest.h>

#include "tests/engine/engine_fixture.h"

namespace deskhand::testing {
namespace {

using toolkit::MethodResult;
using toolkit::Value;
using toolkit::ValueList;
using toolkit::ValueMap;

TEST_F(EngineTest, EmptyPayloadIsLoggedAndIgnored) {
    deliver("");
    settle();
    EXPECT_TRUE(logged("Processing client message: "));
    EXPECT_TRUE(logged("Received empty message payload, ignoring"));
    EXPECT_TRUE(link.sent.empty());
}

struct IgnoredPayload {
    const char* payload;
    const char* line;   // the log line that names it
    const char* shown;  // what the log shows of it; null: the payload itself
};

class IgnoredPayloads : public EngineTest, public ::testing::WithParamInterface<IgnoredPayload> {};

TEST_P(IgnoredPayloads, AreLoggedWithoutReply) {
    const auto& c = GetParam();
    deliver(c.payload);
    settle();
    const std::string shown = c.shown ? c.shown : c.payload;
    EXPECT_TRUE(logged(std::string("Processing client message: ") + shown)) << c.payload;
    EXPECT_TRUE(logged(std::string(c.line) + shown)) << c.payload;
    EXPECT_FALSE(loggedStartingWith("Processing structured command: "));
    EXPECT_TRUE(link.sent.empty());
    EXPECT_TRUE(bridge->calls.empty());
}

// Text that is not JSON at all is shown by its size and the decoder's reason only.
INSTANTIATE_TEST_SUITE_P(
    Payloads, IgnoredPayloads,
    ::testing::Values(
        IgnoredPayload{"press the key please", "Received plain text message: ",
                       "(20 bytes, not decodable: not valid JSON at byte 1)"},
        IgnoredPayload{R"(["keypress","cmd+c"])", "Received plain text message: ", nullptr},
        IgnoredPayload{"42", "Received plain text message: ", nullptr},
        IgnoredPayload{R"("keypress")", "Received plain text message: ", nullptr},
        IgnoredPayload{R"({"type":7,"key":"a"})", "Received plain text message: ", nullptr},
        IgnoredPayload{R"({"type":["keypress"]})", "Received plain text message: ", nullptr},
        IgnoredPayload{R"({"type":"keypress",)", "Received plain text message: ",
                       "(19 bytes, not decodable: not valid JSON at byte 20)"},
        IgnoredPayload{"{}", "Received JSON without type field: ", nullptr},
        IgnoredPayload{R"({"type":null,"key":"a"})", "Received JSON without type field: ", nullptr},
        IgnoredPayload{R"({"key":"a"})", "Received JSON without type field: ", nullptr}));

// A payload the decoder refuses may still carry what the keypad meant to type (a password,
// say): no log line shows any of its text.
TEST_F(EngineTest, AnUndecodablePayloadIsLoggedByItsSizeAndReasonOnly) {
    const struct {
        std::string payload;
        std::string reason;
    } cases[] = {
        {R"({"type":"type_text","text":"hunter2"} x)", "not valid JSON at byte 39"},
        {R"({"type":"type_text","text":"hunter2)", "not valid JSON at byte 36"},
        {"{\"type\":\"type_text\",\"text\":\"hunter2\xe9\"}", "not valid JSON at byte 37"},
        {R"({"type":"type_text","text":"hunter2","n":1e99999})", "number out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        devlog.clear();
        deliver(c.payload);
        settle();
        const std::string shown =
            "(" + std::to_string(c.payload.size()) + " bytes, not decodable: " + c.reason + ")";
        EXPECT_TRUE(logged("Processing client message: " + shown))
            << ::testing::PrintToString(devlog.texts());
        EXPECT_TRUE(logged("Received plain text message: " + shown));
        for (const auto& text : devlog.texts()) {
            EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
        }
        EXPECT_TRUE(link.sent.empty());
    }
}

TEST_F(EngineTest, UpperCaseTypeIsAnUnknownCommand) {
    EXPECT_EQ(command(R"({"type":"KEYPRESS","key":"a"})"),
              R"({"success":false,"error":"Unknown command type: KEYPRESS"})");
    EXPECT_TRUE(logged("Processing structured command: KEYPRESS"));
    EXPECT_TRUE(logged("Unknown command type: KEYPRESS"));
    EXPECT_TRUE(bridge->calls.empty());
}

TEST_F(EngineTest, InboundFormattingAndExtraMembersDoNotMatter) {
    bridge->replyValue("simulateKeystroke", true);
    EXPECT_EQ(command("{\n  \"extra\": {\"a\": [1, 2]},\n  \"type\" : \"keypress\",\n"
                      "  \"key\" : \"a\"\n}"),
              R"({"success":true})");
}

struct ParameterCase {
    const char* type;
    const char* member;
};

class ParameterChecks : public EngineTest, public ::testing::WithParamInterface<ParameterCase> {};

TEST_P(ParameterChecks, MissingNullAndNonStringParameters) {
    const auto& c = GetParam();
    const std::string type = c.type;
    const std::string member = c.member;
    const std::string missing =
        R"({"success":false,"error":"Missing )" + member + R"( parameter"})";

    EXPECT_EQ(command(R"({"type":")" + type + R"("})"), missing);
    EXPECT_EQ(command(R"({"type":")" + type + R"(",")" + member + R"(":null})"), missing);

    for (const char* notText : {"17", "true", R"(["a"])", R"({"a":"b"})"}) {
        const std::string reply =
            command(R"({"type":")" + type + R"(",")" + member + "\":" + notText + "}");
        EXPECT_EQ(reply.rfind(R"({"success":false,"error":"Error processing command: )", 0), 0u)
            << reply;
    }
    EXPECT_TRUE(loggedStartingWith("Error handling command " + type + ": "));
    EXPECT_TRUE(bridge->calls.empty());
    EXPECT_TRUE(urls.opened.empty());
}

INSTANTIATE_TEST_SUITE_P(Commands, ParameterChecks,
                         ::testing::Values(ParameterCase{"activate_app", "appId"},
                                           ParameterCase{"activate_tab", "tabId"},
                                           ParameterCase{"open", "uri"},
                                           ParameterCase{"open_link", "url"},
                                           ParameterCase{"type_text", "text"},
                                           ParameterCase{"keypress", "key"}));

TEST_F(EngineTest, MessageWithoutIdIsAnsweredWithEmptyId) {
    bridge->replyValue("activateApplication", true);
    EXPECT_EQ(command(R"({"type":"activate_app","appId":"com.apple.finder"})", ""),
              R"({"success":true})");
    ASSERT_EQ(link.sent.size(), 1u);
    ASSERT_TRUE(link.sent[0].messageId.has_value());
    EXPECT_EQ(*link.sent[0].messageId, "");
}

TEST_F(EngineTest, RunningAppsInBridgeOrderAgainstFrontmost) {
    bridge->replyValue("getRunningApplications",
                       ValueList{appInfo("Finder", "com.apple.finder", "101", "RklO"),
                                 appInfo("Safari", "com.apple.Safari", "202", "U0FG")});
    bridge->replyValue("getActiveApplication", appInfo("Safari", "com.apple.Safari", "202"));

    EXPECT_EQ(command(R"({"type":"get_running_apps"})"),
              R"({"success":true,"apps":[)"
              R"({"id":"com.apple.finder","name":"Finder","bundleId":"com.apple.finder",)"
              R"("pid":"101","isActive":false,"icon":"RklO"},)"
              R"({"id":"com.apple.Safari","name":"Safari","bundleId":"com.apple.Safari",)"
              R"("pid":"202","isActive":true,"icon":"U0FG"}]})");
    EXPECT_EQ(bridge->methods(),
              (std::vector<std::string>{"getRunningApplications", "getActiveApplication"}));
}

TEST_F(EngineTest, RunningAppsEmptyAndNull) {
    bridge->replyValue("getActiveApplication", appInfo("Finder", "com.apple.finder"));
    bridge->replyValue("getRunningApplications", ValueList{});
    EXPECT_EQ(command(R"({"type":"get_running_apps"})"), R"({"success":true,"apps":[]})");
    bridge->replyValue("getRunningApplications", Value());
    EXPECT_EQ(command(R"({"type":"get_running_apps"})"), R"({"success":true,"apps":[]})");
}

TEST_F(EngineTest, RunningAppsFailWholeWhenNothingIsFrontmost) {
    bridge->replyValue("getRunningApplications", ValueList{appInfo("Finder", "com.apple.finder")});
    bridge->reply("getActiveApplication",
                  MethodResult::error("NO_ACTIVE_APP", "Could not get active application"));
    const std::string reply = command(R"({"type":"get_running_apps"})");
    EXPECT_EQ(reply, R"j({"success":false,"error":"Failed to get running apps: )j"
                     R"j(HostBridgeError(NO_ACTIVE_APP, Could not get active application)"})j");
    EXPECT_EQ(errorLines(), (std::vector<std::string>{
                                "Error getting running apps: HostBridgeError(NO_ACTIVE_APP, "
                                "Could not get active application)"}));
}

TEST_F(EngineTest, RunningAppsWithAValueThatIsNotText) {
    bridge->replyValue("getRunningApplications",
                       ValueList{ValueMap{{"name", "Odd"}, {"bundleId", "x.odd"}, {"pid", 7}}});
    bridge->replyValue("getActiveApplication", appInfo("Finder", "com.apple.finder"));
    const std::string reply = command(R"({"type":"get_running_apps"})");
    EXPECT_EQ(reply.rfind(R"({"success":false,"error":"Failed to get running apps: )", 0), 0u)
        << reply;
    EXPECT_NE(reply.find("pid"), std::string::npos) << reply;
}

TEST_F(EngineTest, ChromeTabsAsRecords) {
    bridge->replyValue("getChromeTabsInfo",
                       ValueList{tabInfo("Inbox", "https://mail.example.com/", 1, false),
                                 tabInfo("News", "https://news.example.com/", 2, true)});
    EXPECT_EQ(command(R"({"type":"get_chrome_tabs"})"),
              R"({"success":true,"tabs":[)"
              R"({"id":"1","title":"Inbox","url":"https://mail.example.com/","index":1,)"
              R"("isActive":false},)"
              R"({"id":"2","title":"News","url":"https://news.example.com/","index":2,)"
              R"("isActive":true}]})");
}

TEST_F(EngineTest, ChromeTabsWhileChromeIsNotRunning) {
    bridge->reply("getChromeTabsInfo",
                  MethodResult::error("APPLESCRIPT_ERROR",
                                      "Failed to get Chrome tabs: Application isn't running."));
    const std::string reply = command(R"({"type":"get_chrome_tabs"})");
    EXPECT_EQ(reply, R"j({"success":false,"error":"Failed to get Chrome tabs: HostBridgeError()j"
                     R"j(APPLESCRIPT_ERROR, Failed to get Chrome tabs: Application isn't )j"
                     R"j(running.)"})j");
    EXPECT_TRUE(loggedStartingWith("Error getting Chrome tabs: HostBridgeError(APPLESCRIPT_ERROR"));
}

TEST_F(EngineTest, NoBridgeRegisteredFailsTheCommand) {
    HostBridgeClient::channel().setMethodCallDelegate(nullptr);
    const std::string reply = command(R"({"type":"get_chrome_tabs"})");
    EXPECT_EQ(reply.rfind(R"({"success":false,"error":"Failed to get Chrome tabs: )"
                          R"(HostBridgeError(NOT_IMPLEMENTED, )",
                          0),
              0u)
        << reply;
}

TEST_F(EngineTest, CommandsAreNotSerialised) {
    // A sequence waits 50 ms between its combinations; a command sent meanwhile is answered
    // before the sequence ends.
    bridge->replyValue("simulateKeystroke", true);
    bridge->replyValue("activateApplication", true);
    deliver(R"({"type":"keypress","key":"a, b"})", "first");
    ASSERT_TRUE(runUntil([&] { return bridge->calls.size() == 1; }));
    drainEvents();
    deliver(R"({"type":"activate_app","appId":"com.apple.finder"})", "second");
    ASSERT_TRUE(waitUntil([&] { return link.sent.size() == 1; }));
    EXPECT_EQ(link.sent[0].messageId, "second");
    ASSERT_TRUE(runUntil([&] { return link.sent.size() == 2; }));
    EXPECT_EQ(link.sent[1].messageId, "first");
    EXPECT_EQ(link.sent[1].payload, R"({"success":true})");
}

TEST_F(EngineTest, MessagesArriveThroughTheLinkStream) {
    bridge->replyValue("typeText", true);
    link.publish(keypadMessage(R"({"type":"type_text","text":"hi"})", "7"));
    ASSERT_TRUE(runUntil([&] { return !link.sent.empty(); }));
    EXPECT_EQ(link.sent[0].payload, R"({"success":true})");
    EXPECT_EQ(link.sent[0].messageId, "7");
}

TEST_F(EngineTest, DisposeEndsTheSubscription) {
    engine->dispose();
    link.publish(keypadMessage(R"({"type":"type_text","text":"hi"})"));
    settle();
    EXPECT_FALSE(loggedStartingWith("Processing client message: "));
    EXPECT_EQ(link.listenerCount(), 0u);
}

TEST_F(EngineTest, EngineLogWritesDeveloperEntries) {
    engine->engineLog("first");
    engine->engineLog("second", devlog::kError);
    ASSERT_EQ(devlog.entries().size(), 2u);
    const auto& a = devlog.entries()[0];
    const auto& b = devlog.entries()[1];
    EXPECT_EQ(a.source, "FulfillmentEngine");
    EXPECT_EQ(a.level, 0);
    EXPECT_EQ(b.level, 1000);
    EXPECT_EQ(b.sequence, a.sequence + 1);
    EXPECT_GT(a.timeMs, 1'600'000'000'000);
}

// ---------------------------------------------------------------------------------------------
// Decoding limits and encoding of odd values

// A command beyond a decoding limit cannot be taken in, but its envelope's identifier is known:
// the keypad is told which limit it passed instead of waiting for a reply forever.
TEST_F(EngineTest, CommandsBeyondTheDecodingLimitsAreAnsweredWithTheLimit) {
    std::string deep = R"({"type":"keypress","key":"a","x":)";
    for (int i = 0; i < 100000; ++i)
        deep += '[';
    for (int i = 0; i < 100000; ++i)
        deep += ']';
    deep += '}';
    const std::string big =
        R"({"type":"type_text","text":")" + std::string(kMaxKeypadPayloadBytes, 'a') + R"("})";
    // Within the size limit, but an ordered object would take seconds to take it in.
    std::string many = R"({"type":"keypress","key":"a")";
    for (int i = 0; many.size() < kMaxKeypadPayloadBytes - 16; ++i)
        many += ",\"k" + std::to_string(i) + "\":0";
    many += '}';

    struct Case {
        std::string payload;
        std::string limit;
    };
    const std::vector<Case> cases = {
        {deep, "Payload nested deeper than 32 levels"},
        {"  \n" + big, "Payload larger than 1048576 bytes"},
        {many, "Payload with more than 1024 object members"},
    };
    int id = 900;
    for (const auto& c : cases) {
        const std::string messageId = std::to_string(++id);
        EXPECT_EQ(command(c.payload, messageId),
                  R"({"success":false,"error":"Error processing command: )" + c.limit + "\"}")
            << c.limit;
        ASSERT_FALSE(errorLines().empty());
        EXPECT_EQ(errorLines().back(), "Error processing client message: " + c.limit);
    }
    EXPECT_TRUE(bridge->calls.empty());
    EXPECT_FALSE(loggedStartingWith("Processing structured command: "));

    // Text beyond a limit that was never an object is not a command: no reply, as before.
    link.sent.clear();
    const std::string deepArray = std::string(100, '[') + std::string(100, ']');
    deliver(deepArray);
    deliver(std::string(kMaxKeypadPayloadBytes + 1, 'x'));
    settle();
    EXPECT_TRUE(
        logged("Received plain text message: (200 bytes, not decodable: Payload nested "
               "deeper than 32 levels)"));
    EXPECT_TRUE(link.sent.empty());

    // Nesting within the limit is still a command.
    bridge->replyValue("simulateKeystroke", true);
    EXPECT_EQ(command(R"({"type":"keypress","key":"a","x":[[[{"y":[[]]}]]]})"),
              R"({"success":true})");
}

TEST_F(EngineTest, IllFormedUtf8InPayloadIsNotACommand) {
    const std::string payload = "{\"type\":\"type_text\",\"text\":\"caf\xe9\"}";
    deliver(payload);
    settle();
    // Shown by its size and where the decoder gave up (just past the ill-formed byte).
    const std::string shown = "(34 bytes, not decodable: not valid JSON at byte 33)";
    EXPECT_TRUE(logged("Received plain text message: " + shown))
        << ::testing::PrintToString(devlog.texts());
    EXPECT_TRUE(link.sent.empty());
}

TEST_F(EngineTest, NumbersOutOfRangeDoNotCrash) {
    bridge->replyValue("simulateKeystroke", true);
    // Beyond 64 bits: read as a double, ignored as an extra member.
    EXPECT_EQ(command(R"({"type":"keypress","key":"a","n":123456789012345678901234567890})"),
              R"({"success":true})");
    // Beyond a double: not decodable.
    deliver(R"({"type":"keypress","key":"a","n":1e99999})");
    settle();
    EXPECT_TRUE(loggedStartingWith("Received plain text message: "));
    EXPECT_EQ(link.sent.size(), 1u);
}

TEST_F(EngineTest, IllFormedUtf8FromTheBridgeIsReplaced) {
    bridge->replyValue("getRunningApplications",
                       ValueList{appInfo("Caf\xe9", "com.example.cafe", "9", "")});
    bridge->replyValue("getActiveApplication", appInfo("Caf\xe9", "com.example.cafe"));
    EXPECT_EQ(command(R"({"type":"get_running_apps"})"),
              R"({"success":true,"apps":[{"id":"com.example.cafe","name":"Caf)"
              "\xef\xbf\xbd"
              R"(","bundleId":"com.example.cafe","pid":"9","isActive":true,"icon":""}]})");
}

TEST_F(EngineTest, ErrorTextsAreWrittenAsJsonStrings) {
    bridge->reply("getChromeTabsInfo",
                  MethodResult::error("APPLESCRIPT_ERROR", "Tab \"x\"\\\n\tcaf\xe9\x01"));
    EXPECT_EQ(command(R"({"type":"get_chrome_tabs"})"),
              R"j({"success":false,"error":"Failed to get Chrome tabs: HostBridgeError()j"
              R"j(APPLESCRIPT_ERROR, Tab \"x\"\\\n\tcaf)j"
              "\xef\xbf\xbd"
              R"j(\u0001)"})j");
}

TEST_F(EngineTest, DoublesFromTheBridgePassThrough) {
    bridge->replyValue("getChromeTabsInfo",
                       ValueList{ValueMap{{"title", "T"},
                                          {"url", "u"},
                                          {"index", 2.5},
                                          {"isActive", std::numeric_limits<double>::infinity()}}});
    EXPECT_EQ(command(R"({"type":"get_chrome_tabs"})"),
              R"({"success":true,"tabs":[{"id":"2.5","title":"T","url":"u","index":2.5,)"
              R"("isActive":null}]})");
}

}  // namespace
}  // namespace deskhand::testing

namespace deskhand::testing {
namespace {

TEST_F(EngineTest, DisposeEndsARunningSequenceAtOnce) {
    bridge->replyValue("simulateKeystroke", true);
    deliver(R"({"type":"keypress","key":"a, b, c"})");
    ASSERT_TRUE(runUntil([&] { return bridge->calls.size() == 1; }));
    drainEvents();
    ASSERT_EQ(clock().pendingCount(), 1u);  // the pause after "a"

    // Sign-out in the middle of the sequence: its pause ends with the engine.
    engine->dispose();
    EXPECT_EQ(clock().pendingCount(), 0u);
    clock().advance(std::chrono::seconds(5));
    drainEvents(10);
    EXPECT_EQ(bridge->calls.size(), 1u) << "no key is pressed after dispose";
    EXPECT_TRUE(link.sent.empty()) << "nothing is sent after dispose";

    // A sequence whose bridge call is still on its way when the engine goes stops there too.
    engine = FulfillmentEngine::create(link);
    deliver(R"({"type":"keypress","key":"x, y"})");
    ASSERT_TRUE(runUntil([&] { return bridge->calls.size() == 2; }));
    engine->dispose();
    drainEvents(10);
    while (clock().runNext()) {
        drainEvents(10);
    }
    EXPECT_EQ(bridge->calls.size(), 2u);
    EXPECT_TRUE(link.sent.empty());
    engine = FulfillmentEngine::create(link);  // for the fixture's teardown
}

TEST_F(EngineTest, ReleasingTheEngineMidSequenceLeavesNothingThatRuns) {
    bridge->replyValue("simulateKeystroke", true);
    auto ownLink = std::make_unique<CapturingLink>();
    auto owned = FulfillmentEngine::create(*ownLink);
    owned->processClientMessage(keypadMessage(R"({"type":"keypress","key":"a, b"})", "5"));
    ASSERT_TRUE(runUntil([&] { return bridge->calls.size() == 1; }));
    drainEvents();

    // The owner lets go of the engine without dispose(), then of the link.
    const std::weak_ptr<FulfillmentEngine> weak = owned;
    owned.reset();
    EXPECT_TRUE(weak.expired()) << "the released engine is gone, not kept by its sequence";
    ownLink.reset();
    EXPECT_EQ(clock().pendingCount(), 0u);
    clock().advance(std::chrono::seconds(5));
    drainEvents(10);
    EXPECT_EQ(bridge->calls.size(), 1u);
}

TEST_F(EngineTest, TickInFlightWhenReleasedDoesNotOutliveItsEngine) {
    bridge->replyValue("getActiveApplication", appInfo("Finder", "com.apple.finder"));
    link.announce(true);
    clock().advance(std::chrono::milliseconds(500));  // the tick's call is queued
    std::weak_ptr<FulfillmentEngine> weak = engine;
    engine->dispose();
    engine.reset();
    drainEvents(10);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(bridge->callsOf("getActiveApplication").size(), 1u);
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(link.listenerCount(), 0u);
    engine = FulfillmentEngine::create(link);
}

}  // namespace
}  // namespace deskhand::testing
