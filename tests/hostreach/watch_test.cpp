// Watching the frontmost application: a call answered at once when there is news since the
// caller's last answer, otherwise at the next activation the system tells of.
#include <gtest/gtest.h>

#include <vector>

#include "tests/hostreach/bridge_fixture.h"
#include "toolkit/host_channel.h"

namespace deskhand::testing {
namespace {

using toolkit::MethodResult;
using toolkit::Value;
using toolkit::ValueMap;

MethodResult serial(std::int64_t n) {
    return MethodResult::success(ValueMap{{"serial", n}});
}

FakeApplication app(const char* bundleId) {
    FakeApplication a;
    a.name = bundleId;
    a.bundleId = bundleId;
    a.pid = 7;
    return a;
}

class WatchTest : public BridgeTest {
protected:
    // Sends a watch; its replies arrive in `replies`, now or later.
    void watch(Value arguments, std::vector<MethodResult>& replies) {
        plugin.handleMethodCall({"watchActiveApplication", std::move(arguments)},
                                [&replies](MethodResult r) { replies.push_back(std::move(r)); });
    }
};

TEST_F(WatchTest, AWatchIsAnsweredAtOnceWithNewsAndOtherwiseAtTheNextActivation) {
    EXPECT_EQ(call("watchActiveApplication"), serial(0));
    EXPECT_EQ(call("watchActiveApplication", ValueMap{{"since", nullptr}}), serial(0));

    std::vector<MethodResult> replies;
    watch(ValueMap{{"since", 0}}, replies);
    EXPECT_TRUE(replies.empty()) << "nothing has changed since 0";
    system->activate(app("com.apple.Safari"));
    EXPECT_EQ(replies, std::vector<MethodResult>{serial(1)});

    // A caller that was told of change 0 only hears of change 1 at once; one told of 1 waits.
    EXPECT_EQ(call("watchActiveApplication", ValueMap{{"since", 0}}), serial(1));
    replies.clear();
    watch(ValueMap{{"since", 1}}, replies);
    watch(ValueMap{{"since", 1}}, replies);
    EXPECT_TRUE(replies.empty());
    system->activate(std::nullopt);  // nothing in front is a change too
    EXPECT_EQ(replies, (std::vector<MethodResult>{serial(2), serial(2)}));
    EXPECT_TRUE(system->log().empty()) << "a watch asks the system for nothing";
}

TEST_F(WatchTest, WatchesAreRefusedWhereTheSystemDoesNotTell) {
    const auto quiet = std::make_shared<FakeHostSystem>();
    quiet->setReportsActivations(false);
    HostreachPlugin other(quiet);
    std::vector<MethodResult> replies;
    other.handleMethodCall({"watchActiveApplication", ValueMap{{"since", 0}}},
                           [&](MethodResult r) { replies.push_back(std::move(r)); });
    EXPECT_EQ(replies, std::vector<MethodResult>{errorReply(
                           "NOT_SUPPORTED",
                           "This system does not tell of changes of the frontmost application")});
}

TEST_F(WatchTest, ASinceOfAnotherKindIsRefused) {
    for (const Value& since : {Value("1"), Value(1.0), Value(true)}) {
        EXPECT_EQ(call("watchActiveApplication", ValueMap{{"since", since}}),
                  errorReply("INVALID_ARGUMENTS", "Since must be a change number"))
            << since.debugString();
    }
}

// A caller that went away never asks again: the watches waiting are bounded, the oldest is
// answered early, and all are answered when the bridge shuts down.
TEST_F(WatchTest, WaitingWatchesAreBoundedAndAnsweredAtShutDown) {
    std::vector<MethodResult> replies;
    for (int i = 0; i < 9; ++i) {
        watch(ValueMap{{"since", 0}}, replies);
    }
    EXPECT_EQ(replies, std::vector<MethodResult>{serial(0)}) << "the oldest of nine";
    system->activate(app("com.apple.finder"));
    EXPECT_EQ(replies.size(), 9u);
    EXPECT_EQ(replies.back(), serial(1));

    std::vector<MethodResult> late;
    {
        HostreachPlugin other(std::make_shared<FakeHostSystem>());
        other.handleMethodCall({"watchActiveApplication", ValueMap{{"since", 0}}},
                               [&](MethodResult r) { late.push_back(std::move(r)); });
        EXPECT_TRUE(late.empty());
    }
    EXPECT_EQ(late, std::vector<MethodResult>{
                        errorReply("HOST_FAILURE", "The host bridge has shut down")});
}

}  // namespace
}  // namespace deskhand::testing
