// The channel contract: method names, argument validation, application queries, registration.
#include <gtest/gtest.h>

#include <stdexcept>

#include "hostreach/base64.h"
#include "tests/hostreach/bridge_fixture.h"
#include "tests/support/event_loop.h"
#include "toolkit/host_channel.h"

namespace deskhand::testing {
namespace {

using toolkit::MethodResult;
using toolkit::Value;
using toolkit::ValueList;
using toolkit::ValueMap;

TEST_F(BridgeTest, MethodNamesMatchExactlyAndCaseSensitively) {
    for (const char* name : {"getplatformversion", "GetPlatformVersion", "typetext",
                             "simulatekeystroke", "getRunningApps", "", "activateChromeTab "}) {
        EXPECT_TRUE(call(name).isNotImplemented()) << name;
    }
    EXPECT_TRUE(system->log().empty());
}

// Every method of the contract reaches its handler; the typed argument maps that the core
// encodes decode to the same values on this side.
TEST_F(BridgeTest, EveryMethodOfTheContractIsRoutedAndItsArgumentsRoundTrip) {
    system->setTrusted(true);
    for (const std::string_view name : hostchannel::kMethodNames) {
        EXPECT_FALSE(call(std::string(name)).isNotImplemented()) << name;
    }
    const hostchannel::SimulateKeystrokeArgs keys{{"t"}, {"cmd", "shift"}};
    const auto decodedKeys = hostchannel::SimulateKeystrokeArgs::from(keys.toValue());
    ASSERT_TRUE(decodedKeys);
    EXPECT_EQ(decodedKeys->keys, keys.keys);
    EXPECT_EQ(decodedKeys->modifiers, keys.modifiers);
    EXPECT_EQ(hostchannel::TypeTextArgs::from(hostchannel::TypeTextArgs{"héllo"}.toValue())->text,
              "héllo");
    EXPECT_EQ(
        hostchannel::ActivateChromeTabArgs::from(hostchannel::ActivateChromeTabArgs{7}.toValue())
            ->tabIndex,
        7);
    EXPECT_EQ(hostchannel::ActivateApplicationArgs::from(
                  hostchannel::ActivateApplicationArgs{"com.apple.finder"}.toValue())
                  ->bundleId,
              "com.apple.finder");
    EXPECT_TRUE(
        hostchannel::GetPermissionsArgs::from(hostchannel::GetPermissionsArgs{true}.toValue())
            ->promptForAccessibility);
    EXPECT_FALSE(hostchannel::GetPermissionsArgs::from(Value())->promptForAccessibility);
}

TEST_F(BridgeTest, PlatformVersionIsMacOsAndTheSystemVersionString) {
    system->setOperatingSystemVersion("Version 13.6 (Build 22G120)");
    EXPECT_EQ(call("getPlatformVersion", ValueMap{{"ignored", 1}}),
              MethodResult::success("macOS Version 13.6 (Build 22G120)"));
}

struct InvalidCase {
    const char* method;
    Value arguments;
    const char* message;
};

TEST_F(BridgeTest, ArgumentsOfTheWrongShapeAreRejectedBeforeAnythingIsDone) {
    const std::vector<InvalidCase> cases = {
        {"activateApplication", Value(), "Bundle ID is required"},
        {"activateApplication", ValueList{"com.apple.Safari"}, "Bundle ID is required"},
        {"activateApplication", ValueMap{{"bundle", "com.apple.Safari"}}, "Bundle ID is required"},
        {"activateApplication", ValueMap{{"bundleId", 42}}, "Bundle ID is required"},
        {"activateApplication", ValueMap{{"bundleId", nullptr}}, "Bundle ID is required"},
        {"typeText", Value(), "Text is required"},
        {"typeText", "hello", "Text is required"},
        {"typeText", ValueMap{}, "Text is required"},
        {"typeText", ValueMap{{"text", ValueList{"a"}}}, "Text is required"},
        {"activateChromeTab", Value(), "Tab index is required"},
        {"activateChromeTab", ValueMap{{"tabIndex", "2"}}, "Tab index is required"},
        {"activateChromeTab", ValueMap{{"tabIndex", 2.0}}, "Tab index is required"},
        {"activateChromeTab", ValueMap{{"tabIndex", true}}, "Tab index is required"},
        {"activateChromeTab", ValueMap{{"index", 2}}, "Tab index is required"},
        {"simulateKeystroke", Value(), "Keys array is required"},
        {"simulateKeystroke", ValueMap{{"modifiers", ValueList{"cmd"}}}, "Keys array is required"},
        {"simulateKeystroke", ValueMap{{"keys", "a"}}, "Keys array is required"},
        {"simulateKeystroke", ValueMap{{"keys", ValueList{"a", 1}}}, "Keys array is required"},
        {"simulateKeystroke", ValueMap{{"keys", ValueList{ValueList{"a"}}}},
         "Keys array is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.arguments.debugString());
        EXPECT_EQ(call(c.method, c.arguments), errorReply("INVALID_ARGUMENTS", c.message));
        EXPECT_TRUE(call(c.method, c.arguments).errorDetails().isNull());
    }
    EXPECT_TRUE(system->log().empty());
    EXPECT_TRUE(system->scripts().empty());
}

TEST_F(BridgeTest, ModifiersThatAreNotAListOfTextMeanNoModifiers) {
    const std::vector<Value> variants = {
        ValueMap{{"keys", ValueList{"a"}}},
        ValueMap{{"keys", ValueList{"a"}}, {"modifiers", nullptr}},
        ValueMap{{"keys", ValueList{"a"}}, {"modifiers", "cmd"}},
        ValueMap{{"keys", ValueList{"a"}}, {"modifiers", ValueList{"cmd", 1}}},
    };
    for (const auto& args : variants) {
        SCOPED_TRACE(args.debugString());
        system->clearLog();
        EXPECT_EQ(call("simulateKeystroke", args), MethodResult::success(true));
        EXPECT_EQ(system->log(), (Log{"down 0", "up 0"}));
    }
}

TEST_F(BridgeTest, AKeystrokeOfMoreThanSixtyFourKeysIsRefusedBeforeAnyEvent) {
    const auto keys = [](std::size_t n) { return ValueMap{{"keys", ValueList(n, Value("a"))}}; };
    EXPECT_EQ(call("simulateKeystroke", keys(64)), MethodResult::success(true));
    EXPECT_EQ(system->keyEvents().size(), 128u);

    system->clearLog();
    for (const std::size_t n : {65u, 100000u}) {
        EXPECT_EQ(call("simulateKeystroke", keys(n)),
                  errorReply("TOO_MANY_KEYS", "At most 64 keys can be pressed in one call"));
    }
    // A single key with a flood of modifier words would press and release them all.
    const auto modifiers = [](std::size_t n) {
        return ValueMap{{"keys", ValueList{Value("c")}}, {"modifiers", ValueList(n, Value("cmd"))}};
    };
    for (const std::size_t n : {65u, 100000u}) {
        EXPECT_EQ(call("simulateKeystroke", modifiers(n)),
                  errorReply("TOO_MANY_KEYS", "At most 64 modifiers can be held in one call"));
    }
    EXPECT_TRUE(system->log().empty());
    EXPECT_EQ(call("simulateKeystroke", modifiers(64)), MethodResult::success(true));
    EXPECT_FALSE(system->keyEvents().empty());
}

TEST_F(BridgeTest, EmptyContentsPassValidationAndAreJudgedByTheMethod) {
    EXPECT_EQ(call("simulateKeystroke", ValueMap{{"keys", ValueList{}}}),
              errorReply("INVALID_ARGUMENTS", "At least one key must be provided"));
    EXPECT_EQ(call("typeText", ValueMap{{"text", ""}}),
              errorReply("EMPTY_TEXT", "Text cannot be empty"));
}

FakeApplication app(std::string name, std::string bundleId, std::int32_t pid,
                    ActivationPolicy policy = ActivationPolicy::Regular) {
    FakeApplication a;
    a.name = std::move(name);
    a.bundleId = std::move(bundleId);
    a.bundlePath = "/Applications/" + *a.name + ".app";
    a.pid = pid;
    a.policy = policy;
    return a;
}

TEST_F(BridgeTest, ActiveApplicationIsDescribedWithEveryValueAsText) {
    FakeApplication safari = app("Safari", "com.apple.Safari", 512);
    safari.iconPng = std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'};
    system->setFrontmostApplication(safari);

    const MethodResult reply = call("getActiveApplication");
    ASSERT_TRUE(reply.isSuccess());
    const ValueMap expected{{"name", "Safari"},
                            {"bundleId", "com.apple.Safari"},
                            {"path", "/Applications/Safari.app"},
                            {"pid", "512"},
                            {"icon", "iVBORw=="}};
    EXPECT_EQ(reply.value(), Value(expected));
}

// The frontmost application is asked for twice a second: its icon is drawn once per process.
TEST_F(BridgeTest, AnApplicationsIconIsDrawnOncePerProcess) {
    FakeApplication safari = app("Safari", "com.apple.Safari", 512);
    safari.iconPng = std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'};
    system->setFrontmostApplication(safari);
    system->setRunningApplications({safari});

    const MethodResult first = call("getActiveApplication");
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(call("getActiveApplication"), first);
    }
    ASSERT_TRUE(call("getRunningApplications").isSuccess());
    EXPECT_EQ(system->iconsDrawn(), 1);
    EXPECT_EQ(*first.value().asMap().find("icon"), Value("iVBORw=="));

    // Relaunched, it is another process, drawn anew with the icon it has now.
    FakeApplication relaunched = safari;
    relaunched.pid = 513;
    relaunched.iconPng = std::vector<std::uint8_t>{'N', 'E', 'W'};
    system->setFrontmostApplication(relaunched);
    EXPECT_EQ(*call("getActiveApplication").value().asMap().find("icon"), Value("TkVX"));
    EXPECT_EQ(system->iconsDrawn(), 2);
}

TEST_F(BridgeTest, ActiveApplicationDefaultsForMissingValues) {
    FakeApplication bare;
    bare.pid = -7;
    bare.policy = ActivationPolicy::Prohibited;
    system->setFrontmostApplication(bare);
    system->setRunningApplications({bare});

    const ValueMap expected{{"name", "Unknown"},
                            {"bundleId", "Unknown"},
                            {"path", "Unknown"},
                            {"pid", "-7"},
                            {"icon", ""}};
    EXPECT_EQ(call("getActiveApplication").value(), Value(expected));
    // The same process is no ordinary application with a bundle: not listed as running.
    EXPECT_EQ(call("getRunningApplications"), MethodResult::success(ValueList{}));
}

TEST_F(BridgeTest, NoFrontmostApplicationIsAnError) {
    EXPECT_EQ(call("getActiveApplication"),
              errorReply("NO_ACTIVE_APP", "Could not get active application"));
}

TEST_F(BridgeTest, RunningApplicationsKeepOrdinaryAppsWithABundleInWorkspaceOrder) {
    FakeApplication emptyBundle = app("Helper", "", 4);
    FakeApplication noBundle = app("Tool", "x", 5);
    noBundle.bundleId.reset();
    system->setRunningApplications({
        app("Finder", "com.apple.finder", 3),
        app("Spotlight", "com.apple.Spotlight", 9, ActivationPolicy::Accessory),
        emptyBundle,
        app("Terminal", "com.apple.Terminal", 77),
        app("loginwindow", "com.apple.loginwindow", 1, ActivationPolicy::Prohibited),
        noBundle,
        app("Terminal", "com.apple.Terminal", 78),
    });
    const MethodResult reply = call("getRunningApplications");
    ASSERT_TRUE(reply.isSuccess());
    std::vector<std::string> pids;
    for (const auto& entry : reply.value().asList()) {
        const Value* pid = entry.asMap().find("pid");
        ASSERT_TRUE(pid && pid->isString());
        pids.push_back(pid->asString());
        EXPECT_EQ(entry.asMap().size(), 5u);
    }
    EXPECT_EQ(pids, (std::vector<std::string>{"3", "77", "78"}));
}

TEST_F(BridgeTest, ActivateApplicationRepliesWhatTheLaunchReturned) {
    EXPECT_EQ(call("activateApplication", ValueMap{{"bundleId", "com.apple.Safari"}}),
              MethodResult::success(true));
    system->setLaunchResult(false);
    EXPECT_EQ(call("activateApplication", ValueMap{{"bundleId", "org.example.NotInstalled"}}),
              MethodResult::success(false));
    EXPECT_EQ(system->log(), (Log{"launch com.apple.Safari options 0x10000",
                                  "launch org.example.NotInstalled options 0x10000"}));
}

// A backend that throws still gives the caller exactly one reply, an error with null details.
TEST_F(BridgeTest, AFailureInsideTheBackendIsOneErrorReply) {
    system->failEventCreation([](KeyCode, bool) -> bool { throw std::runtime_error("no HID"); });
    const MethodResult reply = call("simulateKeystroke", ValueMap{{"keys", ValueList{"a"}}});
    EXPECT_EQ(reply, errorReply("HOST_FAILURE", "no HID"));
    EXPECT_TRUE(reply.errorDetails().isNull());

    system->failEventCreation([](KeyCode, bool) -> bool { throw 42; });
    EXPECT_EQ(call("simulateKeystroke", ValueMap{{"keys", ValueList{"a"}}}),
              errorReply("HOST_FAILURE", "Unexpected failure"));
    EXPECT_TRUE(system->keyEvents().empty());
}

TEST(Base64, StandardAlphabetWithPadding) {
    const auto bytes = [](std::string s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    EXPECT_EQ(encodeBase64({}), "");
    EXPECT_EQ(encodeBase64(bytes("f")), "Zg==");
    EXPECT_EQ(encodeBase64(bytes("fo")), "Zm8=");
    EXPECT_EQ(encodeBase64(bytes("foo")), "Zm9v");
    EXPECT_EQ(encodeBase64(bytes("foobar")), "Zm9vYmFy");
    EXPECT_EQ(encodeBase64({0xfb, 0xff, 0xfe}), "+//+");
    EXPECT_EQ(encodeBase64(std::vector<std::uint8_t>(100, 0)).find('\n'), std::string::npos);
}

// Registration puts one delegate on the channel "hostreach"; calls through the messenger get
// exactly one reply each, asynchronously.
TEST(HostreachRegistration, AnswersThroughTheMessengerOnTheHostreachChannel) {
    toolkit::Messenger messenger;
    toolkit::PluginRegistry registry(messenger);
    auto system = std::make_shared<FakeHostSystem>();
    HostreachPlugin::registerWithRegistrar(registry.registrarForPlugin("HostreachPlugin"), system);
    ASSERT_TRUE(messenger.hasDelegate("hostreach"));

    toolkit::MethodChannel channel(messenger, "hostreach");
    std::vector<MethodResult> replies;
    channel.invokeMethod("simulateKeystroke",
                         ValueMap{{"keys", ValueList{"c"}}, {"modifiers", ValueList{"cmd"}}},
                         [&](MethodResult r) { replies.push_back(std::move(r)); });
    channel.invokeMethod("nope", Value(), [&](MethodResult r) { replies.push_back(std::move(r)); });
    ASSERT_TRUE(waitUntil([&] { return replies.size() == 2; }));
    drainEvents();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0], MethodResult::success(true));
    EXPECT_TRUE(replies[1].isNotImplemented());
    EXPECT_EQ(system->keyEvents(),
              (std::vector<std::string>{"down 55", "down 8 cmd", "up 8 cmd", "up 55"}));
}

// Without a desktop to reach, the bridge answers as a Mac with nothing running.
TEST(HostreachRegistration, DefaultBackendWithoutADisplayAnswersAsAnIdleMac) {
    // No display for this test: the variable comes back when it ends.
    struct DisplayUnset {
        QByteArray saved = qgetenv("DISPLAY");
        DisplayUnset() { qunsetenv("DISPLAY"); }
        ~DisplayUnset() {
            if (!saved.isEmpty()) {
                qputenv("DISPLAY", saved);
            }
        }
    } displayUnset;
    toolkit::Messenger messenger;
    toolkit::PluginRegistry registry(messenger);
    HostreachPlugin::registerWithRegistrar(registry.registrarForPlugin("HostreachPlugin"));

    toolkit::MethodChannel channel(messenger, "hostreach");
    std::map<std::string, MethodResult> replies;
    for (const char* method : {"getPlatformVersion", "getActiveApplication",
                               "getRunningApplications", "getChromeTabsInfo"}) {
        channel.invokeMethod(method, Value(),
                             [&replies, method](MethodResult r) { replies[method] = r; });
    }
    ASSERT_TRUE(waitUntil([&] { return replies.size() == 4; }));
    EXPECT_TRUE(replies["getPlatformVersion"].value().asString().starts_with("macOS "));
    EXPECT_EQ(replies["getActiveApplication"],
              errorReply("NO_ACTIVE_APP", "Could not get active application"));
    EXPECT_EQ(replies["getRunningApplications"], MethodResult::success(ValueList{}));
    EXPECT_EQ(
        replies["getChromeTabsInfo"],
        errorReply("APPLESCRIPT_ERROR", "Failed to get Chrome tabs: Google Chrome is not running"));
}

}  // namespace
}  // namespace deskhand::testing
