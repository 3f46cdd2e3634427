// Permission health on the fake system: the "getPermissions" reply as the system's trust and
// Chrome's automation permission change, the one-time Accessibility prompt, and the key paths
// refusing, with nothing posted, while synthetic events cannot reach other applications.
#include <gmock/gmock.h>

#include "hostreach/key_codes.h"
#include "tests/hostreach/bridge_fixture.h"

namespace deskhand::testing {
namespace {

using toolkit::MethodResult;
using toolkit::Value;
using toolkit::ValueList;
using toolkit::ValueMap;

constexpr const char* kKeysMessage =
    "This app needs Accessibility permissions to press keys. Please go to System Preferences > "
    "Security & Privacy > Privacy > Accessibility and add this app.";

class PermissionsTest : public BridgeTest {};

struct PermissionCase {
    const char* name;
    bool trusted;
    AutomationPermission automation;
    const char* automationText;
};

class PermissionStates : public PermissionsTest,
                         public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(PermissionStates, ReplyNamesTrustAndChromeAutomation) {
    system->setTrusted(GetParam().trusted);
    system->setAutomationPermission(GetParam().automation);
    EXPECT_EQ(call("getPermissions"),
              MethodResult::success(ValueMap{{"accessibility", GetParam().trusted},
                                             {"chromeAutomation", GetParam().automationText}}));
    EXPECT_EQ(system->log(), std::vector<std::string>{"automation check com.google.Chrome"})
        << "nothing else is touched, and nobody is asked";
}

INSTANTIATE_TEST_SUITE_P(
    States, PermissionStates,
    ::testing::Values(PermissionCase{"AllGranted", true, AutomationPermission::Granted, "granted"},
                      PermissionCase{"NoAccessibility", false, AutomationPermission::Granted,
                                     "granted"},
                      PermissionCase{"ChromeDenied", true, AutomationPermission::Denied, "denied"},
                      PermissionCase{"ChromeNotAskedYet", true, AutomationPermission::NotDetermined,
                                     "notDetermined"},
                      PermissionCase{"ChromeNotRunning", false,
                                     AutomationPermission::TargetNotRunning, "notRunning"},
                      PermissionCase{"NoSuchPermission", true, AutomationPermission::NotApplicable,
                                     "notApplicable"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PermissionsTest, SettingsPagesAreNamedWhereTheSystemHasThem) {
    system->setTrusted(false);
    system->setAutomationPermission(AutomationPermission::Denied);
    system->setPrivacySettingsUrl(PrivacyPane::Accessibility, "settings:accessibility");
    system->setPrivacySettingsUrl(PrivacyPane::Automation, "settings:automation");
    EXPECT_EQ(call("getPermissions"),
              MethodResult::success(ValueMap{{"accessibility", false},
                                             {"chromeAutomation", "denied"},
                                             {"accessibilitySettingsUrl", "settings:accessibility"},
                                             {"automationSettingsUrl", "settings:automation"}}));
}

TEST_F(PermissionsTest, ThePromptIsAskedForOnlyWhenRequestedAndMissing) {
    struct Case {
        Value arguments;
        bool trusted;
        int prompts;
    };
    const Case cases[] = {
        {Value(), false, 0},
        {ValueMap{{"promptForAccessibility", false}}, false, 0},
        {ValueMap{{"promptForAccessibility", "yes"}}, false, 0},
        {ValueList{Value(true)}, false, 0},
        {ValueMap{{"promptForAccessibility", true}}, true, 0},
        {ValueMap{{"promptForAccessibility", true}}, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.debugString() + (c.trusted ? " trusted" : " untrusted"));
        system = std::make_shared<FakeHostSystem>();
        HostreachPlugin fresh(system);
        system->setTrusted(c.trusted);
        std::vector<MethodResult> replies;
        fresh.handleMethodCall({"getPermissions", c.arguments},
                               [&](MethodResult r) { replies.push_back(std::move(r)); });
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].kind(), MethodResult::Kind::Success);
        EXPECT_EQ(system->accessibilityPrompts(), c.prompts);
    }
}

TEST_F(PermissionsTest, KeystrokesWithoutPermissionAreRefusedAndNothingIsPosted) {
    system->setTrusted(false);
    EXPECT_EQ(call("simulateKeystroke",
                   ValueMap{{"keys", ValueList{Value("c")}}, {"modifiers", ValueList{"cmd"}}}),
              errorReply("ACCESSIBILITY_PERMISSION_REQUIRED", kKeysMessage));
    EXPECT_EQ(call("simulateKeystroke", ValueMap{{"keys", ValueList{Value("a"), Value("b")}}}),
              errorReply("ACCESSIBILITY_PERMISSION_REQUIRED", kKeysMessage));
    EXPECT_THAT(system->log(), ::testing::IsEmpty()) << "no event, no pause";

    // Malformed requests are still judged as such first.
    EXPECT_EQ(call("simulateKeystroke", ValueMap{{"keys", ValueList{}}}),
              errorReply("INVALID_ARGUMENTS", "At least one key must be provided"));
    EXPECT_EQ(call("simulateKeystroke",
                   ValueMap{{"keys", ValueList{Value("a")}}, {"modifiers", ValueList{"hyper"}}}),
              errorReply("INVALID_MODIFIER", "Unknown modifier: hyper"));

    // With the permission granted the same call presses the keys.
    system->setTrusted(true);
    EXPECT_EQ(call("simulateKeystroke",
                   ValueMap{{"keys", ValueList{Value("c")}}, {"modifiers", ValueList{"cmd"}}}),
              MethodResult::success(true));
    EXPECT_EQ(system->keyEvents().size(), 4u);
}

TEST_F(PermissionsTest, PressKeyWithoutPermissionPostsNothingAndSaysSo) {
    system->setTrusted(false);
    EXPECT_FALSE(plugin.pressKey(keycodes::Return, {}));
    EXPECT_FALSE(plugin.pressKey(0, {eventflags::Shift}));
    EXPECT_THAT(system->log(), ::testing::IsEmpty());
    system->setTrusted(true);
    EXPECT_TRUE(plugin.pressKey(0, {eventflags::Shift}));
    EXPECT_FALSE(system->keyEvents().empty());
}

}  // namespace
}  // namespace deskhand::testing
