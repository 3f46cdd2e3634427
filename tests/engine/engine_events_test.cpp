// The monitor on the real host bridge over the fake system: activations the system tells of
// reach the keypad as they happen, with no tick of the monitor's timer, and the timer runs
// fast only while Google Chrome is in front.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "core/engine/fulfillment_engine.h"
#include "core/platform/logs.h"
#include "hostreach/hostreach_plugin.h"
#include "hostreach/system/fake/fake_host_system.h"
#include "tests/engine/engine_fakes.h"
#include "tests/support/event_loop.h"

namespace deskhand::testing {
namespace {

using std::chrono::milliseconds;

FakeApplication app(const std::string& bundleId) {
    FakeApplication a;
    a.name = bundleId;
    a.bundleId = bundleId;
    a.pid = 42;
    return a;
}

std::string update(const std::string& bundleId) {
    return R"({"type":"active_app_changed","bundleId":")" + bundleId + R"("})";
}

class EngineEventsTest : public ::testing::Test {
protected:
    EngineEventsTest() {
        system->setFrontmostApplication(app("com.apple.finder"));
        system->setScriptResult(FakeDescriptor::list({}));  // Chrome's front window: no tabs
        HostBridgeClient::channel().setMethodCallDelegate(plugin);
    }
    ~EngineEventsTest() override {
        drainEvents(10);
        engine->dispose();
        HostBridgeClient::channel().setMethodCallDelegate(nullptr);
        plugin.reset();  // answers the watch still waiting
        drainEvents(10);
    }

    ManualScheduler& clock() { return scheduler.clock; }
    // The delays of the timers pending now (the monitor's is the only one).
    std::vector<Scheduler::Duration> delays() { return clock().pendingDelays(); }
    std::vector<std::string> drainSent() {
        auto out = link.payloads();
        link.sent.clear();
        return out;
    }

    InstalledScheduler scheduler;
    std::shared_ptr<FakeHostSystem> system = std::make_shared<FakeHostSystem>();
    std::shared_ptr<HostreachPlugin> plugin = std::make_shared<HostreachPlugin>(system);
    devlog::Capture devlog;
    CapturingLink link;
    std::shared_ptr<FulfillmentEngine> engine = FulfillmentEngine::create(link);
};

TEST_F(EngineEventsTest, AnActivationIsReportedAsItHappens) {
    const auto start = clock().nowMs();
    link.announce(true);
    drainEvents(10);
    EXPECT_EQ(drainSent(), std::vector<std::string>{update("com.apple.finder")})
        << "the start reports at once";

    system->activate(app("com.apple.Safari"));
    drainEvents(10);
    EXPECT_EQ(drainSent(), std::vector<std::string>{update("com.apple.Safari")});
    system->activate(std::nullopt);
    drainEvents(10);
    EXPECT_EQ(drainSent(),
              std::vector<std::string>{R"({"type":"active_app_changed","bundleId":null})"});
    EXPECT_EQ(clock().nowMs(), start) << "no timer had to fire";
}

TEST_F(EngineEventsTest, TheTimerRunsFastOnlyWhileChromeIsInFront) {
    link.announce(true);
    drainEvents(10);
    EXPECT_EQ(drainSent(), std::vector<std::string>{update("com.apple.finder")});
    EXPECT_EQ(delays(), std::vector<Scheduler::Duration>{milliseconds(5000)});

    system->activate(app("com.google.Chrome"));
    drainEvents(10);
    EXPECT_EQ(drainSent(),
              (std::vector<std::string>{update("com.google.Chrome"),
                                        R"({"type":"chrome_tabs_changed","tabs":[]})"}));
    EXPECT_EQ(delays(), std::vector<Scheduler::Duration>{milliseconds(500)}) << "Chrome's tabs";

    system->activate(app("com.apple.finder"));
    drainEvents(10);
    EXPECT_EQ(drainSent(), std::vector<std::string>{update("com.apple.finder")});
    // Idle with another application in front: nothing faster than a second, however long.
    for (int i = 0; i < 4; ++i) {
        const auto pending = delays();
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_GE(pending.front(), milliseconds(1000));
        clock().advance(pending.front());
        drainEvents(10);
    }
    EXPECT_TRUE(link.sent.empty()) << "the safety ticks found nothing new";
}

// A bridge whose system does not tell of activations is polled at the full rate.
TEST_F(EngineEventsTest, WithoutActivationsTheMonitorPolls) {
    const auto quiet = std::make_shared<FakeHostSystem>();
    quiet->setReportsActivations(false);
    quiet->setFrontmostApplication(app("com.apple.finder"));
    HostBridgeClient::channel().setMethodCallDelegate(std::make_shared<HostreachPlugin>(quiet));
    link.announce(true);
    drainEvents(10);
    EXPECT_TRUE(link.sent.empty()) << "the first poll is a period away";
    EXPECT_EQ(delays(), std::vector<Scheduler::Duration>{milliseconds(500)});
    clock().advance(milliseconds(500));
    drainEvents(10);
    EXPECT_EQ(drainSent(), std::vector<std::string>{update("com.apple.finder")});
    EXPECT_EQ(delays(), std::vector<Scheduler::Duration>{milliseconds(500)});
}

}  // namespace
}  // namespace deskhand::testing
