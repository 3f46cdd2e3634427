// The core's side of the host channel: calls, reply decoding and keypad records.
#include "core/engine/host_bridge_client.h"

#include <gtest/gtest.h>

#include "tests/engine/engine_fakes.h"
#include "tests/support/event_loop.h"

namespace deskhand::testing {
namespace {

using toolkit::MethodResult;
using toolkit::Value;
using toolkit::ValueList;
using toolkit::ValueMap;

class HostBridgeClientTest : public ::testing::Test {
protected:
    template <class T>
    T run(Task<T>&& task) {
        return runTask(std::move(task));
    }
    // The text form of the failure a task ends with, or "" when it does not fail. (The failure
    // is caught inside a coroutine: QCoro's waitFor does not return when its task throws.)
    template <class T>
    static Task<std::string> failureOf(Task<T> task) {
        try {
            co_await std::move(task);
        } catch (const std::exception& e) {
            co_return std::string(e.what());
        }
        co_return std::string();
    }
    template <class T>
    std::string failure(Task<T>&& task) {
        return runTask(failureOf(std::move(task)));
    }
    template <class T>
    static Task<std::string> bridgeErrorOf(Task<T> task) {
        try {
            co_await std::move(task);
        } catch (const HostBridgeError& e) {
            co_return e.code() + "|" + e.message();
        }
        co_return std::string();
    }

    InstalledBridge bridge;
    HostBridgeClient client;
};

TEST_F(HostBridgeClientTest, CallsCarryTheContractsNamesAndArguments) {
    for (const char* m :
         {"activateApplication", "activateChromeTab", "typeText", "simulateKeystroke"}) {
        bridge->replyValue(m, true);
    }
    bridge->replyValue("getActiveApplication", appInfo("Finder", "com.apple.finder"));
    bridge->replyValue("getRunningApplications", ValueList{});
    bridge->replyValue("getChromeTabsInfo", ValueList{});

    run(client.getActiveApplication());
    run(client.getRunningApplications());
    run(client.getChromeTabsInfo());
    EXPECT_TRUE(run(client.activateApplication("com.apple.Safari")));
    EXPECT_TRUE(run(client.activateChromeTab(3)));
    EXPECT_TRUE(run(client.typeText("hello")));
    EXPECT_TRUE(run(client.simulateKeystroke({"c"}, {"cmd", "shift"})));
    EXPECT_TRUE(run(client.simulateKeystroke({"a"}, {})));

    ASSERT_EQ(bridge->calls.size(), 8u);
    const auto& c = bridge->calls;
    EXPECT_EQ(c[0].method, "getActiveApplication");
    EXPECT_TRUE(c[0].arguments.isNull());
    EXPECT_EQ(c[1].method, "getRunningApplications");
    EXPECT_TRUE(c[1].arguments.isNull());
    EXPECT_EQ(c[2].method, "getChromeTabsInfo");
    EXPECT_EQ(c[3].arguments, Value(ValueMap{{"bundleId", "com.apple.Safari"}}));
    EXPECT_EQ(c[4].arguments, Value(ValueMap{{"tabIndex", Value(std::int64_t{3})}}));
    EXPECT_TRUE(c[4].arguments.asMap().find("tabIndex")->isInt());
    EXPECT_EQ(c[5].arguments, Value(ValueMap{{"text", "hello"}}));
    // keys first, then modifiers; an empty modifier list is still sent.
    const auto& keystroke = c[6].arguments.asMap();
    ASSERT_EQ(keystroke.size(), 2u);
    EXPECT_EQ(keystroke.begin()->first, "keys");
    EXPECT_EQ(c[6].arguments,
              Value(ValueMap{{"keys", ValueList{"c"}}, {"modifiers", ValueList{"cmd", "shift"}}}));
    EXPECT_EQ(c[7].arguments,
              Value(ValueMap{{"keys", ValueList{"a"}}, {"modifiers", ValueList{}}}));
}

TEST_F(HostBridgeClientTest, NullRepliesTakeTheirReplacements) {
    for (const char* m :
         {"getActiveApplication", "getRunningApplications", "getChromeTabsInfo",
          "activateApplication", "activateChromeTab", "typeText", "simulateKeystroke"}) {
        bridge->replyValue(m, Value());
    }
    EXPECT_FALSE(run(client.getActiveApplication()).has_value());
    EXPECT_TRUE(run(client.getRunningApplications()).empty());
    EXPECT_TRUE(run(client.getChromeTabsInfo()).empty());
    EXPECT_FALSE(run(client.activateApplication("x")));
    EXPECT_FALSE(run(client.activateChromeTab(1)));
    EXPECT_FALSE(run(client.typeText("x")));
    EXPECT_FALSE(run(client.simulateKeystroke({"a"}, {})));
}

TEST_F(HostBridgeClientTest, ListsKeepTheBridgesOrder) {
    bridge->replyValue("getRunningApplications",
                       ValueList{appInfo("Zed", "z.z"), appInfo("Alpha", "a.a")});
    const auto apps = run(client.getRunningApplications());
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].value("name"), "Zed");
    EXPECT_EQ(apps[1].value("name"), "Alpha");
}

TEST_F(HostBridgeClientTest, ErrorAndNotImplementedRepliesFailWithCodeAndMessage) {
    bridge->reply("getChromeTabsInfo",
                  MethodResult::error("APPLESCRIPT_ERROR", "Failed to get Chrome tabs: boom"));
    bridge->reply("typeText", MethodResult::error("TYPE_FAILED", "Could not type"));
    EXPECT_EQ(failure(client.getChromeTabsInfo()),
              "HostBridgeError(APPLESCRIPT_ERROR, Failed to get Chrome tabs: boom)");
    EXPECT_EQ(failure(client.typeText("x")), "HostBridgeError(TYPE_FAILED, Could not type)");
    // No responder: the fake answers not-implemented, like a bridge that lacks the method.
    EXPECT_EQ(failure(client.activateChromeTab(1)),
              "HostBridgeError(NOT_IMPLEMENTED, No implementation found for method "
              "activateChromeTab on channel hostreach)");

    EXPECT_EQ(runTask(bridgeErrorOf(client.getChromeTabsInfo())),
              "APPLESCRIPT_ERROR|Failed to get Chrome tabs: boom");
}

TEST_F(HostBridgeClientTest, RepliesOfTheWrongKindFail) {
    bridge->replyValue("getRunningApplications", ValueMap{{"name", "x"}});
    bridge->replyValue("getChromeTabsInfo", ValueList{ValueMap{}, "not a map"});
    bridge->replyValue("getActiveApplication", ValueList{});
    bridge->replyValue("activateApplication", std::int64_t{1});
    EXPECT_EQ(failure(client.getRunningApplications()),
              "Unexpected reply to getRunningApplications: expected a list, got map");
    EXPECT_NE(failure(client.getChromeTabsInfo()).find("expected a list of maps"),
              std::string::npos);
    EXPECT_NE(failure(client.getActiveApplication()).find("expected a map"), std::string::npos);
    EXPECT_NE(failure(client.activateApplication("x")).find("expected a boolean"),
              std::string::npos);
}

TEST(ApplicationMapTest, ValuesThatAreNotTextFailWhenRead) {
    const ApplicationMap app(ValueMap{{"name", "Odd"}, {"pid", std::int64_t{5}}});
    EXPECT_EQ(app.value("name"), "Odd");
    EXPECT_EQ(app.value("bundleId"), std::nullopt);
    EXPECT_THROW(app.value("pid"), HostBridgeReplyError);
}

TEST(RecordTest, AppRecordWithEveryMember) {
    const ApplicationMap finder(appInfo("Finder", "com.apple.finder", "123", "aWNvbg==").asMap());
    EXPECT_EQ(encodeKeypadJson(appRecord(finder, finder)),
              R"({"id":"com.apple.finder","name":"Finder","bundleId":"com.apple.finder",)"
              R"("pid":"123","isActive":true,"icon":"aWNvbg=="})");
    EXPECT_EQ(encodeKeypadJson(appRecord(finder, std::nullopt)),
              R"({"id":"com.apple.finder","name":"Finder","bundleId":"com.apple.finder",)"
              R"("pid":"123","isActive":false,"icon":"aWNvbg=="})");
}

TEST(RecordTest, AppRecordDefaults) {
    const ApplicationMap bare(ValueMap{{"path", "/Applications/X.app"}});
    const ApplicationMap other(appInfo("Finder", "com.apple.finder").asMap());
    EXPECT_EQ(encodeKeypadJson(appRecord(bare, other)),
              R"({"id":"","name":"Unknown App","bundleId":"","pid":null,"isActive":false,)"
              R"("icon":null})");
    // Without a bundle identifier it is active only when the frontmost one's is empty too.
    const ApplicationMap emptyFront(ValueMap{{"bundleId", ""}});
    EXPECT_TRUE(appRecord(bare, emptyFront)["isActive"].get<bool>());
    const ApplicationMap noIdFront(ValueMap{{"name", "X"}});
    EXPECT_FALSE(appRecord(bare, noIdFront)["isActive"].get<bool>());
    // An empty icon stays the empty text.
    const ApplicationMap noIcon(appInfo("X", "x.x", "1", "").asMap());
    EXPECT_EQ(appRecord(noIcon, std::nullopt)["icon"], "");
}

TEST(RecordTest, TabRecords) {
    EXPECT_EQ(encodeKeypadJson(tabRecord(tabInfo("Docs", "https://d.example/", 2, true).asMap())),
              R"({"id":"2","title":"Docs","url":"https://d.example/","index":2,"isActive":true})");
    EXPECT_EQ(encodeKeypadJson(tabRecord(TabMap{})),
              R"({"id":"0","title":"Unknown Tab","url":"","index":0,"isActive":false})");
    EXPECT_EQ(
        encodeKeypadJson(tabRecord(TabMap{
            {"title", Value()}, {"url", Value()}, {"index", Value()}, {"isActive", Value()}})),
        R"({"id":"0","title":"Unknown Tab","url":"","index":0,"isActive":false})");
}

TEST(RecordTest, TabListEquality) {
    const TabMap a = tabInfo("A", "u", 1, true).asMap();
    const TabMap reordered{{"isActive", true}, {"index", 1}, {"url", "u"}, {"title", "A"}};
    const TabMap changed = tabInfo("A", "u2", 1, true).asMap();
    const TabMap doubleIndex{{"title", "A"}, {"url", "u"}, {"index", 1.0}, {"isActive", true}};
    TabMap extraKey = a;
    extraKey.set("pinned", false);
    EXPECT_TRUE(sameTabs({a}, {reordered}));
    EXPECT_TRUE(sameTabs({}, {}));
    EXPECT_FALSE(sameTabs({a}, {changed}));
    EXPECT_FALSE(sameTabs({a}, {a, a}));
    EXPECT_FALSE(sameTabs({a}, {extraKey}));
    EXPECT_FALSE(sameTabs({extraKey}, {a}));
    EXPECT_FALSE(sameTabs({a}, {doubleIndex}));
}

TEST_F(HostBridgeClientTest, PermissionsAreDecodedWithSafeDefaults) {
    bridge->replyValue("getPermissions", ValueMap{{"accessibility", false},
                                                  {"chromeAutomation", "denied"},
                                                  {"accessibilitySettingsUrl", "settings:a"},
                                                  {"automationSettingsUrl", "settings:b"}});
    HostPermissions expected;
    expected.accessibility = false;
    expected.chromeAutomation = "denied";
    expected.accessibilitySettingsUrl = "settings:a";
    expected.automationSettingsUrl = "settings:b";
    EXPECT_EQ(run(client.getPermissions()), expected);
    EXPECT_TRUE(expected.anythingMissing());

    // Asked without a prompt the map is empty; with one it says so.
    run(client.getPermissions(true));
    const auto calls = bridge->callsOf("getPermissions");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].arguments, Value(ValueMap{}));
    EXPECT_EQ(calls[1].arguments, Value(ValueMap{{"promptForAccessibility", true}}));

    // A null reply, or members of the wrong kind, leave the defaults: nothing known missing.
    bridge->replyValue("getPermissions", Value());
    EXPECT_EQ(run(client.getPermissions()), HostPermissions{});
    bridge->replyValue("getPermissions",
                       ValueMap{{"accessibility", "no"}, {"chromeAutomation", Value(3)}});
    EXPECT_FALSE(run(client.getPermissions()).anythingMissing());

    bridge->replyValue("getPermissions", ValueList{});
    EXPECT_NE(failure(client.getPermissions()).find("Unexpected reply to getPermissions"),
              std::string::npos);
    bridge->responders.erase("getPermissions");
    EXPECT_EQ(runTask(bridgeErrorOf(client.getPermissions())).rfind("NOT_IMPLEMENTED|", 0), 0u);
}

}  // namespace
}  // namespace deskhand::testing
