// Scheduler, observable state, broadcast streams and the two logs.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "core/platform/broadcast.h"
#include "core/platform/logs.h"
#include "core/platform/observable.h"
#include "core/platform/scheduler.h"
#include "tests/support/event_loop.h"

namespace {

using namespace std::chrono_literals;
using deskhand::ManualScheduler;

TEST(ManualScheduler, FiresInDueOrderAndOnlyWhenAdvanced) {
    ManualScheduler s(1000);
    std::vector<std::string> log;
    s.singleShot(30ms, [&] { log.push_back("b@" + std::to_string(s.nowMs())); });
    s.singleShot(10ms, [&] { log.push_back("a@" + std::to_string(s.nowMs())); });
    auto tick = s.periodic(15ms, [&] { log.push_back("p@" + std::to_string(s.nowMs())); });
    EXPECT_EQ(s.advance(9ms), 0);
    EXPECT_EQ(s.pendingDelays(), (std::vector<deskhand::Scheduler::Duration>{1ms, 6ms, 21ms}));
    s.advance(21ms);
    // At 1030 the single shot armed first runs before the re-armed periodic timer.
    EXPECT_EQ(log, (std::vector<std::string>{"a@1010", "p@1015", "b@1030", "p@1030"}));
    EXPECT_EQ(s.nowMs(), 1030);
    s.cancel(tick);
    EXPECT_FALSE(s.isActive(tick));
    EXPECT_EQ(s.advance(100ms), 0);
    EXPECT_EQ(s.pendingCount(), 0u);
}

TEST(ManualScheduler, CallbacksMayCancelThemselvesAndStartTimers) {
    ManualScheduler s;
    int periodicRuns = 0, chained = 0;
    deskhand::Scheduler::TimerId id = 0;
    id = s.periodic(10ms, [&] {
        if (++periodicRuns == 2)
            s.cancel(id);
    });
    s.singleShot(5ms, [&] { s.singleShot(5ms, [&] { ++chained; }); });
    s.advance(100ms);
    EXPECT_EQ(periodicRuns, 2);
    EXPECT_EQ(chained, 1);
}

TEST(ManualScheduler, PauseResumesCoroutineWhenTimeComes) {
    ManualScheduler s;
    std::vector<int> steps;
    // The coroutine lambda must outlive the task (its captures live in the lambda object).
    auto body = [&]() -> deskhand::Task<> {
        steps.push_back(1);
        co_await s.pause(50ms);
        steps.push_back(2);
    };
    auto task = body();
    EXPECT_EQ(steps, std::vector<int>{1});
    s.advance(49ms);
    EXPECT_EQ(steps, std::vector<int>{1});
    s.advance(1ms);
    EXPECT_EQ(steps, (std::vector<int>{1, 2}));
    EXPECT_TRUE(task.isReady());
}

TEST(ScopedTimer, CancelsOnDestruction) {
    ManualScheduler s;
    int fired = 0;
    {
        deskhand::ScopedTimer t(s, s.singleShot(10ms, [&] { ++fired; }));
        EXPECT_TRUE(static_cast<bool>(t));
    }
    s.advance(20ms);
    EXPECT_EQ(fired, 0);
}

TEST(QtScheduler, RealTimersRunOnTheEventLoop) {
    deskhand::QtScheduler s;
    int single = 0, periodic = 0;
    s.singleShot(1ms, [&] { ++single; });
    const auto p = s.periodic(1ms, [&] { ++periodic; });
    const auto cancelled = s.singleShot(1ms, [&] { single += 100; });
    s.cancel(cancelled);
    ASSERT_TRUE(deskhand::testing::waitUntil([&] { return single == 1 && periodic >= 2; }));
    s.cancel(p);
    EXPECT_FALSE(s.isActive(p));
    EXPECT_GT(s.nowMs(), 1'600'000'000'000);
    EXPECT_EQ(single, 1);
}

// Lower bounds only: a timer never fires before its delay, however loaded the machine is.
TEST(QtScheduler, TimersNeverFireBeforeTheirDelay) {
    deskhand::QtScheduler s;
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 singleAt = -1;
    std::vector<qint64> periodicAt;
    s.singleShot(300ms, [&] { singleAt = elapsed.elapsed(); });
    const auto p = s.periodic(100ms, [&] { periodicAt.push_back(elapsed.elapsed()); });
    ASSERT_TRUE(
        deskhand::testing::waitUntil([&] { return singleAt >= 0 && periodicAt.size() >= 3; }));
    s.cancel(p);
    EXPECT_GE(singleAt, 300);
    EXPECT_GE(periodicAt[0], 100);
    EXPECT_GE(periodicAt[2], 300);
}

class Counter : public deskhand::Observable {
public:
    void bump() { notifyListeners(); }
};

TEST(Observable, ListenersRunSynchronouslyAndMayRemoveThemselves) {
    Counter c;
    int a = 0, b = 0;
    deskhand::Observable::ListenerId idA = 0;
    idA = c.addListener([&] {
        ++a;
        c.removeListener(idA);
    });
    c.addListener([&] { ++b; });
    c.bump();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    c.bump();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c.listenerCount(), 1u);
}

TEST(Broadcast, DeliversLaterToListenersPresentAtPublishAndDropsOthers) {
    deskhand::Broadcast<std::string> stream;
    stream.publish("lost");  // nobody listens yet
    std::vector<std::string> got;
    auto sub = stream.subscribe([&](const std::string& s) { got.push_back(s); });
    stream.publish("one");
    EXPECT_TRUE(got.empty());  // asynchronous
    deskhand::testing::drainEvents();
    EXPECT_EQ(got, std::vector<std::string>{"one"});

    stream.publish("cancelled before delivery");
    sub.cancel();
    deskhand::testing::drainEvents();
    EXPECT_EQ(got, std::vector<std::string>{"one"});

    auto sub2 = stream.subscribe([&](const std::string& s) { got.push_back(s); });
    stream.publish("closed before delivery");
    stream.close();
    deskhand::testing::drainEvents();
    EXPECT_EQ(got, std::vector<std::string>{"one"});
    EXPECT_FALSE(stream.subscribe([](const std::string&) {}).active());
}

TEST(Broadcast, StreamDestroyedWithEventsPendingDeliversNothing) {
    std::vector<int> got;
    deskhand::BroadcastSubscription sub;
    {
        deskhand::Broadcast<int> stream;
        sub = stream.subscribe([&](const int& v) { got.push_back(v); });
        stream.publish(1);
    }
    deskhand::testing::drainEvents();
    EXPECT_TRUE(got.empty());
    sub.cancel();  // safe after the stream is gone
}

TEST(Logs, ConsoleAndDeveloperLogsAreCapturable) {
    deskhand::consolelog::Capture console;
    deskhand::devlog::Capture dev;
    deskhand::consolelog::write("gRPC stream initiated.");
    deskhand::devlog::write("Processing client message: x", "FulfillmentEngine");
    deskhand::devlog::write("Error getting Chrome tabs: y", "FulfillmentEngine",
                            deskhand::devlog::kError);
    EXPECT_EQ(console.lines(), std::vector<std::string>{"gRPC stream initiated."});
    ASSERT_EQ(dev.entries().size(), 2u);
    EXPECT_EQ(dev.entries()[0].source, "FulfillmentEngine");
    EXPECT_EQ(dev.entries()[0].level, 0);
    EXPECT_EQ(dev.entries()[1].level, 1000);
    EXPECT_EQ(dev.entries()[1].sequence, dev.entries()[0].sequence + 1);
    EXPECT_GE(dev.entries()[1].timeMs, dev.entries()[0].timeMs);
    EXPECT_GT(dev.entries()[0].timeMs, 1'600'000'000'000);
    EXPECT_TRUE(dev.containsText("Error getting Chrome tabs: y"));
    EXPECT_EQ(console.countStartingWith("gRPC"), 1);
}

}  // namespace
