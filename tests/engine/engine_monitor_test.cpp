// The 500 ms monitor of the frontmost application and Chrome's tabs.
#include <gtest/gtest.h>

#include "tests/engine/engine_fixture.h"

namespace deskhand::testing {
namespace {

using toolkit::MethodResult;
using toolkit::Value;
using toolkit::ValueList;
using toolkit::ValueMap;

class MonitorTest : public EngineTest {
protected:
    // One period of the monitor, and the bridge replies it causes.
    void tick() {
        const auto calls = bridge->calls.size();
        clock().advance(std::chrono::milliseconds(500));
        // Wait for the tick's calls to be answered: one call, two when Chrome is in front.
        waitUntil([&] { return bridge->calls.size() > calls; }, std::chrono::seconds(5));
        drainEvents(10);
    }
    void front(const std::string& name, const std::string& bundleId) {
        bridge->replyValue("getActiveApplication", appInfo(name, bundleId));
    }
    void chromeTabs(ValueList tabs) { bridge->replyValue("getChromeTabsInfo", std::move(tabs)); }
    void connect() {
        link.announce(true);
        devlog.clear();
    }
    std::vector<std::string> drainSent() {
        auto out = link.payloads();
        link.sent.clear();
        return out;
    }
};

TEST_F(MonitorTest, ConstructionLeavesTheMonitorOff) {
    link.connected = true;
    clock().advance(std::chrono::seconds(2));
    drainEvents();
    EXPECT_FALSE(engine->isMonitoring());
    EXPECT_TRUE(bridge->calls.empty());
}

TEST_F(MonitorTest, FinderInFrontIsReportedOnce) {
    front("Finder", "com.apple.finder");
    link.announce(true);
    EXPECT_EQ(devlog.texts(), (std::vector<std::string>{
                                  "Messenger connected, starting app monitoring",
                                  "Stopped app monitoring",
                                  "Starting app monitoring",
                              }));
    EXPECT_EQ(clock().pendingDelays(),
              std::vector<Scheduler::Duration>{std::chrono::milliseconds(500)});
    devlog.clear();

    tick();
    EXPECT_TRUE(logged("Active app changed from null to com.apple.finder"));
    EXPECT_TRUE(logged("Sending active app update: com.apple.finder"));
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0].payload,
              R"({"type":"active_app_changed","bundleId":"com.apple.finder"})");
    EXPECT_FALSE(link.sent[0].messageId.has_value());

    tick();
    tick();
    EXPECT_EQ(link.sent.size(), 1u);
    // The bridge is asked to tell of changes first; this one cannot, so the monitor polls.
    EXPECT_EQ(bridge->methods(),
              (std::vector<std::string>{"watchActiveApplication", "getActiveApplication",
                                        "getActiveApplication", "getActiveApplication"}));
    EXPECT_EQ(engine->monitorPeriod(), std::chrono::milliseconds(500));
}

TEST_F(MonitorTest, ChromeTabsReportedWhenTheyChange) {
    front("Google Chrome", "com.google.Chrome");
    chromeTabs({tabInfo("A", "https://a.example/", 1, true),
                tabInfo("B", "https://b.example/", 2, false)});
    connect();

    tick();
    EXPECT_EQ(drainSent(),
              (std::vector<std::string>{
                  R"({"type":"active_app_changed","bundleId":"com.google.Chrome"})",
                  R"({"type":"chrome_tabs_changed","tabs":[)"
                  R"({"id":"1","title":"A","url":"https://a.example/","index":1,"isActive":true},)"
                  R"({"id":"2","title":"B","url":"https://b.example/","index":2,)"
                  R"("isActive":false}]})"}));
    EXPECT_TRUE(logged("Chrome tabs changed"));
    EXPECT_TRUE(logged("Sending Chrome tabs update with 2 tabs"));

    // Unchanged tabs, even with their keys in another order, send nothing.
    chromeTabs(
        {ValueMap{{"isActive", true}, {"index", 1}, {"url", "https://a.example/"}, {"title", "A"}},
         tabInfo("B", "https://b.example/", 2, false)});
    tick();
    EXPECT_TRUE(drainSent().empty());

    // A changed title sends the whole list again.
    chromeTabs({tabInfo("A", "https://a.example/", 1, true),
                tabInfo("B2", "https://b.example/", 2, false)});
    tick();
    const auto sent = drainSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(R"("title":"A")"), std::string::npos);
    EXPECT_NE(sent[0].find(R"("title":"B2")"), std::string::npos);

    // So does a changed URL, and a changed selection.
    chromeTabs({tabInfo("A", "https://a.example/next", 1, true),
                tabInfo("B2", "https://b.example/", 2, false)});
    tick();
    EXPECT_EQ(drainSent().size(), 1u);
    chromeTabs({tabInfo("A", "https://a.example/next", 1, false),
                tabInfo("B2", "https://b.example/", 2, true)});
    tick();
    EXPECT_EQ(drainSent().size(), 1u);

    // Another application in front, then Chrome back with the same tabs: only app updates.
    front("Finder", "com.apple.finder");
    tick();
    front("Google Chrome", "com.google.Chrome");
    tick();
    EXPECT_EQ(drainSent(), (std::vector<std::string>{
                               R"({"type":"active_app_changed","bundleId":"com.apple.finder"})",
                               R"({"type":"active_app_changed","bundleId":"com.google.Chrome"})"}));
}

TEST_F(MonitorTest, EmptyTabListIsReportedFirstTime) {
    front("Google Chrome", "com.google.Chrome");
    chromeTabs({});
    connect();
    tick();
    EXPECT_EQ(drainSent(), (std::vector<std::string>{
                               R"({"type":"active_app_changed","bundleId":"com.google.Chrome"})",
                               R"({"type":"chrome_tabs_changed","tabs":[]})"}));
    tick();
    EXPECT_TRUE(drainSent().empty());
}

TEST_F(MonitorTest, ChromeWithoutAWindow) {
    front("Google Chrome", "com.google.Chrome");
    bridge->reply("getChromeTabsInfo",
                  MethodResult::error("APPLESCRIPT_ERROR", "Failed to get Chrome tabs: no window"));
    connect();
    tick();
    tick();
    EXPECT_EQ(errorLines(),
              (std::vector<std::string>(2,
                                        "Error monitoring Chrome tabs: HostBridgeError("
                                        "APPLESCRIPT_ERROR, Failed to get Chrome tabs: no "
                                        "window)")));
    EXPECT_EQ(drainSent(), (std::vector<std::string>{
                               R"({"type":"active_app_changed","bundleId":"com.google.Chrome"})"}));
    EXPECT_FALSE(engine->lastChromeTabs().has_value());

    // Application updates go on.
    front("Finder", "com.apple.finder");
    tick();
    EXPECT_EQ(drainSent().size(), 1u);
}

TEST_F(MonitorTest, OnlyTheExactChromeIdentifierPollsTabs) {
    chromeTabs({});
    connect();
    for (const char* id :
         {"com.google.chrome", "com.google.Chrome.canary", "org.mozilla.firefox"}) {
        front("Browser", id);
        tick();
    }
    EXPECT_TRUE(bridge->callsOf("getChromeTabsInfo").empty());
    EXPECT_EQ(drainSent().size(), 3u);
}

// Nothing in front is a state: reported once (as null), logged once, and no error.
TEST_F(MonitorTest, NothingInFrontIsAStateReportedOnce) {
    const auto nothing = MethodResult::error("NO_ACTIVE_APP", "Could not get active application");
    bridge->reply("getActiveApplication", nothing);
    connect();
    for (int i = 0; i < 6; ++i) {
        tick();
    }
    EXPECT_TRUE(errorLines().empty());
    EXPECT_EQ(devlog.texts(), (std::vector<std::string>{"Active app changed from null to null",
                                                        "Sending active app update: null"}));
    EXPECT_EQ(drainSent(),
              (std::vector<std::string>{R"({"type":"active_app_changed","bundleId":null})"}));

    front("Finder", "com.apple.finder");
    tick();
    bridge->reply("getActiveApplication", nothing);
    tick();
    tick();
    EXPECT_EQ(drainSent(), (std::vector<std::string>{
                               R"({"type":"active_app_changed","bundleId":"com.apple.finder"})",
                               R"({"type":"active_app_changed","bundleId":null})"}));
    EXPECT_TRUE(errorLines().empty());
}

// A failure that lasts is logged when it starts, not on every tick; once it has cleared, the
// next one is logged again.
TEST_F(MonitorTest, ALastingFailureIsLoggedOnce) {
    const auto failure = MethodResult::error("HOST_FAILURE", "The host bridge has shut down");
    bridge->reply("getActiveApplication", failure);
    connect();
    tick();
    tick();
    tick();
    const std::string line =
        "Error monitoring active app: HostBridgeError(HOST_FAILURE, The host bridge has shut "
        "down)";
    EXPECT_EQ(errorLines(), std::vector<std::string>{line});
    EXPECT_TRUE(link.sent.empty());
    front("Finder", "com.apple.finder");
    tick();
    EXPECT_EQ(link.sent.size(), 1u);
    bridge->reply("getActiveApplication", failure);
    tick();
    EXPECT_EQ(errorLines(), (std::vector<std::string>{line, line}));
}

TEST_F(MonitorTest, NullReplyAndMissingBundleIdReportNull) {
    bridge->replyValue("getActiveApplication", Value());
    connect();
    tick();
    // The first answer after the start is reported, nothing in front included; then none
    // equals none.
    EXPECT_EQ(link.payloads(),
              std::vector<std::string>{R"({"type":"active_app_changed","bundleId":null})"});
    tick();
    EXPECT_EQ(link.sent.size(), 1u);
    front("Finder", "com.apple.finder");
    tick();
    bridge->replyValue("getActiveApplication", ValueMap{{"name", "Helper"}});
    tick();
    EXPECT_TRUE(logged("Active app changed from com.apple.finder to null"));
    EXPECT_TRUE(logged("Sending active app update: null"));
    EXPECT_EQ(link.payloads().back(), R"({"type":"active_app_changed","bundleId":null})");
}

TEST_F(MonitorTest, AnnouncementWhileConnectedReportsAgainAtTheNextTick) {
    front("Finder", "com.apple.finder");
    connect();
    tick();
    tick();
    EXPECT_EQ(drainSent().size(), 1u);

    // A client update (another announcement while up) starts the reports over from a clean
    // state, and the timer keeps its rhythm.
    clock().advance(std::chrono::milliseconds(200));
    devlog.clear();
    link.announce(true);
    EXPECT_EQ(devlog.texts(), (std::vector<std::string>{
                                  "Messenger connected, starting app monitoring",
                              }));
    EXPECT_FALSE(engine->lastActiveBundleId().has_value());
    EXPECT_EQ(clock().pendingDelays(),
              std::vector<Scheduler::Duration>{std::chrono::milliseconds(300)});
    const auto calls = bridge->calls.size();
    clock().advance(std::chrono::milliseconds(300));
    waitUntil([&] { return bridge->calls.size() > calls; }, std::chrono::seconds(5));
    drainEvents(10);
    EXPECT_EQ(drainSent(), (std::vector<std::string>{
                               R"({"type":"active_app_changed","bundleId":"com.apple.finder"})"}));
}

TEST_F(MonitorTest, AnnouncementsFasterThanThePeriodDoNotHoldOffTheTicks) {
    front("Finder", "com.apple.finder");
    connect();
    // An announcement every 300 ms for three seconds: six ticks still run.
    for (int i = 0; i < 10; ++i) {
        clock().advance(std::chrono::milliseconds(300));
        drainEvents(5);
        link.announce(true);
    }
    waitUntil([&] { return bridge->callsOf("getActiveApplication").size() >= 6; },
              std::chrono::seconds(5));
    drainEvents(10);
    EXPECT_EQ(bridge->callsOf("getActiveApplication").size(), 6u);
    ASSERT_FALSE(link.sent.empty());
    EXPECT_EQ(link.sent.back().payload,
              R"({"type":"active_app_changed","bundleId":"com.apple.finder"})");
}

TEST_F(MonitorTest, DisconnectStopsTheMonitor) {
    front("Finder", "com.apple.finder");
    connect();
    tick();
    devlog.clear();
    link.announce(false);
    EXPECT_EQ(devlog.texts(), (std::vector<std::string>{
                                  "Messenger disconnected, stopping app monitoring",
                                  "Stopped app monitoring",
                              }));
    EXPECT_FALSE(engine->isMonitoring());
    EXPECT_EQ(clock().pendingCount(), 0u);
    const auto calls = bridge->calls.size();
    clock().advance(std::chrono::seconds(5));
    drainEvents();
    EXPECT_EQ(bridge->calls.size(), calls);

    // Another announcement while down stops again, with its lines.
    devlog.clear();
    link.announce(false);
    EXPECT_EQ(devlog.texts().size(), 2u);

    // startMonitoring does nothing while down.
    engine->startMonitoring();
    EXPECT_FALSE(engine->isMonitoring());
}

TEST_F(MonitorTest, TickFinishingAfterDisconnectSendsNothing) {
    front("Finder", "com.apple.finder");
    connect();
    clock().advance(std::chrono::milliseconds(500));  // the call is on its way
    link.connected = false;
    drainEvents(10);
    EXPECT_EQ(bridge->callsOf("getActiveApplication").size(), 1u);
    EXPECT_TRUE(link.sent.empty());
    EXPECT_TRUE(logged("Active app changed from null to com.apple.finder"));
    EXPECT_FALSE(loggedStartingWith("Sending active app update"));
    link.announce(false);
}

TEST_F(MonitorTest, DisposeStopsTheMonitor) {
    front("Finder", "com.apple.finder");
    connect();
    engine->dispose();
    EXPECT_TRUE(logged("Stopped app monitoring"));
    EXPECT_EQ(clock().pendingCount(), 0u);
    EXPECT_EQ(link.listenerCount(), 0u);
    link.announce(true);
    EXPECT_FALSE(engine->isMonitoring());
}

}  // namespace
}  // namespace deskhand::testing
