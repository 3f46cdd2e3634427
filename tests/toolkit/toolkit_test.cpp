// The host channel: value kinds, ordered maps, asynchronous non-reentrant replies.
#include <gtest/gtest.h>

#include <QMetaObject>
#include <QObject>
#include <algorithm>
#include <functional>

#include "core/platform/channel_call.h"
#include "tests/support/event_loop.h"
#include "toolkit/method_channel.h"

namespace {

using toolkit::MethodCall;
using toolkit::MethodResult;
using toolkit::Value;
using toolkit::ValueList;
using toolkit::ValueMap;

TEST(ChannelValue, IntegerAndFloatingPointStayDistinct) {
    Value i = std::int64_t{2};
    Value d = 2.0;
    EXPECT_TRUE(i.isInt());
    EXPECT_FALSE(i.isDouble());
    EXPECT_TRUE(d.isDouble());
    EXPECT_FALSE(d.isInt());
    EXPECT_NE(i, d);
    EXPECT_EQ(Value(2), i);
    // Accessors do not convert. Even 2.0, which would fit an integer without loss, throws, so a
    // reader has to ask for the kind first.
    EXPECT_THROW((void)d.asInt(), std::bad_variant_access);
    // Booleans are not integers either.
    EXPECT_TRUE(Value(true).isBool());
    EXPECT_NE(Value(true), Value(1));
    // A string literal is a string, not a bool.
    EXPECT_TRUE(Value("x").isString());
}

// The second set("keys") must overwrite the value where it stands. A map that erased and appended
// would give the order modifiers, keys; a plain sorted map would pass this order check by chance,
// as "keys" sorts before "modifiers".
TEST(ChannelValue, MapKeepsInsertionOrderAndReplacesInPlace) {
    ValueMap m;
    m.set("keys", ValueList{"c"});
    m.set("modifiers", ValueList{});
    m.set("keys", ValueList{"d"});
    std::vector<std::string> order;
    for (const auto& [k, v] : m)
        order.push_back(k);
    EXPECT_EQ(order, (std::vector<std::string>{"keys", "modifiers"}));
    EXPECT_EQ(*m.find("keys"), Value(ValueList{"d"}));
    // find() answers with a pointer, null for an absent key, so a caller checks it before use. The
    // line above may dereference at once because the key was set in this test.
    EXPECT_EQ(m.find("absent"), nullptr);
    EXPECT_TRUE(m.erase("keys"));
    EXPECT_FALSE(m.contains("keys"));
}

// An empty list counts as a string list, since no element speaks against it; a single integer
// among strings is enough to disqualify one, and a lone string is not a list.
TEST(ChannelValue, StringListRecognition) {
    EXPECT_TRUE(Value(ValueList{}).isStringList());
    EXPECT_TRUE(Value(ValueList{"a", "b"}).isStringList());
    EXPECT_FALSE(Value(ValueList{"a", 1}).isStringList());
    EXPECT_FALSE(Value("a").isStringList());
    // The double prints with its trailing zeros, which keeps it apart from an integer in the text,
    // and nullptr becomes a null value.
    EXPECT_EQ(Value(ValueMap{{"a", ValueList{1, 2.5, nullptr}}}).debugString(),
              "{\"a\": [1, 2.5000000000000000, null]}");
}

// Answers every call synchronously, from inside handleMethodCall, and counts calls.
class EchoDelegate : public toolkit::MethodCallDelegate {
public:
    int calls = 0;
    // True only while handleMethodCall runs. A reply callback that reads it as true is running on
    // the delegate's own stack, which is what the nesting test looks for.
    bool insideCall = false;
    void handleMethodCall(const MethodCall& call, toolkit::ResultCallback result) override {
        ++calls;
        insideCall = true;
        if (call.method == "echo") {
            result(MethodResult::success(call.arguments));
        } else if (call.method == "fail") {
            result(MethodResult::error("BAD", "it failed"));
        } else if (call.method == "twice") {
            // Two answers to one call, on purpose: the messenger has to deliver the first and drop
            // the second.
            result(MethodResult::success(1));
            result(MethodResult::success(2));
        } else {
            // Names are compared exactly, so "Echo" ends up here as well as any unknown method.
            result(MethodResult::notImplemented());
        }
        insideCall = false;
    }
};

// The delegate is registered through a plugin's registrar and called through a separately built
// MethodChannel. The two objects find each other by the messenger and the channel name "echo".
TEST(Messenger, RepliesArriveLaterNeverInsideTheCall) {
    toolkit::Messenger messenger;
    auto delegate = std::make_shared<EchoDelegate>();
    toolkit::PluginRegistry registry(messenger);
    auto& registrar = registry.registrarForPlugin("EchoPlugin");
    // Compares addresses: asking again for the same plugin name gives the same registrar, not a
    // second one.
    EXPECT_EQ(&registrar, &registry.registrarForPlugin("EchoPlugin"));
    EXPECT_TRUE(registry.hasPlugin("EchoPlugin"));
    registrar.addMethodCallDelegate(delegate,
                                    toolkit::MethodChannel(registrar.messenger(), "echo"));

    toolkit::MethodChannel channel(messenger, "echo");
    std::vector<MethodResult> replies;
    // The index is sent as 2.0 so that the last check can tell whether the round trip kept it a
    // double.
    channel.invokeMethod("echo", ValueMap{{"tabIndex", 2.0}},
                         [&](MethodResult r) { replies.push_back(std::move(r)); });
    // Nothing is handled, let alone answered, before control returns to the loop.
    EXPECT_EQ(delegate->calls, 0);
    EXPECT_TRUE(replies.empty());
    ASSERT_TRUE(deskhand::testing::waitUntil([&] { return !replies.empty(); }));
    // Stops the test here if the count is wrong, because the lines below index replies[0].
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies[0].isSuccess());
    const Value* tab = replies[0].value().asMap().find("tabIndex");
    ASSERT_NE(tab, nullptr);
    EXPECT_TRUE(tab->isDouble());
}

// Covers an error reply, a method the delegate does not know, a channel without a delegate, and a
// method that answers twice. A caller cannot tell the second from the third: both come back as not
// implemented.
TEST(Messenger, ErrorNotImplementedAndMissingChannel) {
    toolkit::Messenger messenger;
    auto delegate = std::make_shared<EchoDelegate>();
    messenger.setMethodCallDelegate("echo", delegate);
    std::vector<MethodResult> replies;
    auto collect = [&](MethodResult r) { replies.push_back(std::move(r)); };
    messenger.invokeMethod("echo", {"fail", Value()}, collect);
    messenger.invokeMethod("echo", {"Echo", Value()}, collect);  // names are case-sensitive
    messenger.invokeMethod("nobody", {"echo", Value()}, collect);
    messenger.invokeMethod("echo", {"twice", Value()}, collect);
    // Waits for at least four, so that a surplus reply fails the exact count below instead of the
    // wait.
    ASSERT_TRUE(deskhand::testing::waitUntil([&] { return replies.size() >= 4; }));
    // The wait ends at the fourth reply. Draining gives a wrongly sent fifth one the chance to
    // arrive before the count is checked.
    deskhand::testing::drainEvents();
    ASSERT_EQ(replies.size(), 4u);  // the second answer of "twice" is not delivered
    EXPECT_EQ(replies[0], MethodResult::error("BAD", "it failed"));
    EXPECT_TRUE(replies[0].errorDetails().isNull());
    EXPECT_TRUE(replies[1].isNotImplemented());
    EXPECT_TRUE(replies[2].isNotImplemented());
    EXPECT_EQ(replies[3], MethodResult::success(1));
}

// A call taken back before its delegate has it never reaches the delegate; its caller gets the
// reply it was withdrawn with, later, like any reply. One already handed over cannot be.
TEST(Messenger, AWithdrawnCallNeverReachesItsDelegate) {
    toolkit::Messenger messenger;
    auto delegate = std::make_shared<EchoDelegate>();
    messenger.setMethodCallDelegate("echo", delegate);
    std::vector<MethodResult> replies;
    auto collect = [&](MethodResult r) { replies.push_back(std::move(r)); };
    // Both calls are made before the loop runs again, so the first is still waiting and can be
    // withdrawn.
    const toolkit::CallId first = messenger.invokeMethod("echo", {"echo", 1}, collect);
    const toolkit::CallId second = messenger.invokeMethod("echo", {"echo", 2}, collect);
    EXPECT_NE(first, second);
    EXPECT_TRUE(messenger.withdrawCall(first, MethodResult::error("CANCELLED", "taken back")));
    // The first withdrawal already settled this call; a second one is refused, and its "again"
    // reply must not show up in replies.
    EXPECT_FALSE(messenger.withdrawCall(first, MethodResult::error("CANCELLED", "again")));
    EXPECT_TRUE(replies.empty());
    ASSERT_TRUE(deskhand::testing::waitUntil([&] { return replies.size() >= 2; }));
    deskhand::testing::drainEvents();
    // Only the second call reached the delegate. The withdrawn one is answered by the messenger
    // alone, and still in its place ahead of the second.
    EXPECT_EQ(delegate->calls, 1);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0], MethodResult::error("CANCELLED", "taken back"));
    EXPECT_EQ(replies[1], MethodResult::success(2));
    EXPECT_FALSE(messenger.withdrawCall(second, MethodResult::error("CANCELLED", "too late")));
    EXPECT_FALSE(messenger.withdrawCall(12345, MethodResult::error("CANCELLED", "unknown")));
}

// The messenger is destroyed before the loop has run, so the call is still queued and its delegate
// has not seen it. The flag lives outside the inner scope because a late callback would write to
// it.
TEST(Messenger, RepliesPendingWhenTheMessengerGoesAreDropped) {
    bool called = false;
    {
        toolkit::Messenger messenger;
        messenger.setMethodCallDelegate("echo", std::make_shared<EchoDelegate>());
        messenger.invokeMethod("echo", {"echo", 1}, [&](MethodResult) { called = true; });
    }
    deskhand::testing::drainEvents();
    EXPECT_FALSE(called);
}

// Keeps every reply callback to answer later, as a plugin answering from another event would.
class LaterDelegate : public toolkit::MethodCallDelegate {
public:
    // Holding the callbacks here lets them outlive the messenger they came from.
    std::vector<toolkit::ResultCallback> held;
    void handleMethodCall(const MethodCall&, toolkit::ResultCallback result) override {
        held.push_back(std::move(result));
    }
};

// Unlike the test before, the call has reached its delegate by the time the messenger goes; only
// the answer is outstanding. The test's own shared_ptr keeps the delegate, and with it the held
// callback, alive past the inner scope.
TEST(Messenger, AnswerAfterTheMessengerIsGoneDeliversNothing) {
    auto delegate = std::make_shared<LaterDelegate>();
    bool called = false;
    {
        toolkit::Messenger messenger;
        messenger.setMethodCallDelegate("later", delegate);
        messenger.invokeMethod("later", {"x", 1}, [&](MethodResult) { called = true; });
        ASSERT_TRUE(deskhand::testing::waitUntil([&] { return delegate->held.size() == 1; }));
    }
    delegate->held[0](MethodResult::success(1));
    deskhand::testing::drainEvents();
    EXPECT_FALSE(called);
}

// Calls made from reply callbacks, many more than one turn of the loop handles: every reply
// comes, in order, and no call reaches its delegate from inside the caller's callback.
TEST(Messenger, ChainedAndManyCallsKeepOrderAndNeverNest) {
    toolkit::Messenger messenger;
    auto delegate = std::make_shared<EchoDelegate>();
    messenger.setMethodCallDelegate("echo", delegate);
    // Split in half: 0 to 499 are chained, each made from the reply to the one before, and 500 to
    // 999 are made directly in a loop.
    constexpr int kCalls = 1000;
    std::vector<std::int64_t> order;
    bool insideCallback = false;
    bool nested = false;
    // A std::function, because the lambda has to call itself by name. The reply callbacks refer to
    // it by reference, so it must live until the last chained reply has come; the number i is
    // copied, as the call returns before its reply.
    std::function<void(std::int64_t)> next = [&](std::int64_t i) {
        messenger.invokeMethod("echo", {"echo", i}, [&, i](MethodResult r) {
            nested = nested || delegate->insideCall;
            insideCallback = true;
            order.push_back(r.value().asInt());
            if (i + 1 < kCalls / 2) {
                // If the delegate's count rises across next(), the new call was handled inside
                // this callback rather than from the loop.
                const int callsBefore = delegate->calls;
                next(i + 1);
                nested = nested || delegate->calls != callsBefore;
            }
            insideCallback = false;
        });
    };
    next(0);
    for (std::int64_t i = kCalls / 2; i < kCalls; ++i) {
        messenger.invokeMethod("echo", {"echo", i},
                               [&](MethodResult r) { order.push_back(r.value().asInt()); });
    }
    ASSERT_TRUE(deskhand::testing::waitUntil([&] { return order.size() == kCalls; }));
    EXPECT_FALSE(nested);
    EXPECT_FALSE(insideCallback);
    std::vector<std::int64_t> chained;
    std::vector<std::int64_t> direct;
    // Chained and direct replies may interleave, so order is checked within each half and not
    // across the two.
    for (auto v : order) {
        (v < kCalls / 2 ? chained : direct).push_back(v);
    }
    ASSERT_EQ(chained.size(), kCalls / 2u);
    ASSERT_EQ(direct.size(), kCalls / 2u);
    EXPECT_TRUE(std::is_sorted(chained.begin(), chained.end()));
    EXPECT_TRUE(std::is_sorted(direct.begin(), direct.end()));
}

// A long queue of deliveries is served in batches: an event posted meanwhile runs before the
// queue is through.
TEST(Messenger, ALongQueueLetsOtherEventsRunBetweenBatches) {
    toolkit::Messenger messenger;
    messenger.setMethodCallDelegate("echo", std::make_shared<EchoDelegate>());
    constexpr int kCalls = 2000;
    int replies = 0;
    for (std::int64_t i = 0; i < kCalls; ++i)
        messenger.invokeMethod("echo", {"echo", i}, [&](MethodResult) { ++replies; });
    // -1 means the other event has not run, which keeps that case apart from one that ran before
    // the first reply.
    int repliesWhenOtherEventRan = -1;
    QObject context;
    // Posted after all 2000 calls. If the messenger served its whole queue in one go, this event
    // would see 2000 replies; a smaller number shows that the loop got a turn in between.
    QMetaObject::invokeMethod(
        &context, [&] { repliesWhenOtherEventRan = replies; }, Qt::QueuedConnection);

    ASSERT_TRUE(deskhand::testing::waitUntil([&] { return replies == kCalls; }));
    EXPECT_GE(repliesWhenOtherEventRan, 0);
    EXPECT_LT(repliesWhenOtherEventRan, kCalls);
}

TEST(Messenger, ReplyCallbackMayDestroyTheMessenger) {
    auto messenger = std::make_unique<toolkit::Messenger>();
    messenger->setMethodCallDelegate("echo", std::make_shared<EchoDelegate>());
    int replies = 0;
    messenger->invokeMethod("echo", {"echo", 1}, [&](MethodResult) {
        ++replies;
        // Destroys the messenger while it is delivering this very reply, with a second call still
        // queued. Delivery must not touch the messenger afterwards, and the second reply is
        // dropped, which leaves the count at 1.
        messenger.reset();
    });
    messenger->invokeMethod("echo", {"echo", 2}, [&](MethodResult) { ++replies; });
    ASSERT_TRUE(deskhand::testing::waitUntil([&] { return !messenger; }));
    deskhand::testing::drainEvents();
    EXPECT_EQ(replies, 1);
}

// Both parameters are taken by value, so the coroutine's frame owns them while it is suspended;
// references could dangle before the reply comes.
deskhand::Task<MethodResult> callEcho(toolkit::MethodChannel channel, Value v) {
    co_return co_await deskhand::callChannel(channel, "echo", std::move(v));
}

TEST(ChannelCall, AwaitsTheReply) {
    toolkit::Messenger messenger;
    messenger.setMethodCallDelegate("echo", std::make_shared<EchoDelegate>());
    toolkit::MethodChannel channel(messenger, "echo");
    MethodResult r = deskhand::testing::runTask(callEcho(channel, ValueList{"a"}));
    EXPECT_EQ(r, MethodResult::success(ValueList{"a"}));
}

}  // namespace
