// The engine while Deskhand runs in the background: pausing refuses every command without
// doing anything and stops the monitor, resuming reports the frontmost application at once;
// the activity record lists what each command did in plain words, never what it carried.
#include <gtest/gtest.h>

#include "tests/engine/engine_fixture.h"

namespace deskhand::testing {
namespace {

using toolkit::MethodResult;
using Outcome = ActivityLog::Outcome;

constexpr const char* kOk = R"({"success":true})";
constexpr const char* kPaused = R"({"success":false,"error":"Deskhand is paused"})";

TEST_F(EngineTest, PausedCommandsAreRefusedAndNothingIsDone) {
    bridge->replyValue("simulateKeystroke", true);
    bridge->replyValue("typeText", true);
    bridge->replyValue("activateApplication", true);
    engine->setPaused(true);
    const char* commands[] = {
        R"({"type":"keypress","key":"cmd+c"})",
        R"({"type":"keypress","key":"a,b,c"})",
        R"({"type":"type_text","text":"secret"})",
        R"({"type":"open_link","url":"https://example.com/"})",
        R"({"type":"open","uri":"~/Documents"})",
        R"({"type":"activate_app","appId":"org.mozilla.firefox"})",
        R"({"type":"get_running_apps"})",
    };
    for (const char* payload : commands) {
        SCOPED_TRACE(payload);
        EXPECT_EQ(command(payload), kPaused);
    }
    EXPECT_TRUE(bridge->calls.empty()) << bridge->methods().front();
    EXPECT_TRUE(urls.opened.empty());

    engine->setPaused(false);
    EXPECT_EQ(command(R"({"type":"keypress","key":"cmd+c"})"), kOk);
    EXPECT_EQ(bridge->callsOf("simulateKeystroke").size(), 1u);
}

TEST_F(EngineTest, PausingDuringASequenceStopsItBeforeTheNextCombination) {
    bridge->replyValue("simulateKeystroke", true);
    deliver(R"({"type":"keypress","key":"a,b,c,d"})", "7");
    ASSERT_TRUE(runUntil([&] { return bridge->callsOf("simulateKeystroke").size() == 1; }));
    engine->setPaused(true);
    ASSERT_TRUE(runUntil([&] { return !link.sent.empty(); }));
    settle();
    EXPECT_EQ(bridge->callsOf("simulateKeystroke").size(), 1u);
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0].payload, kPaused);
}

TEST_F(EngineTest, PauseStopsTheMonitorAndResumingReportsTheFrontmostApplicationAtOnce) {
    bridge->replyValue("getActiveApplication", appInfo("Finder", "com.apple.finder"));
    link.announce(true);
    ASSERT_TRUE(engine->isMonitoring());

    engine->setPaused(true);
    EXPECT_FALSE(engine->isMonitoring());
    // A change of the link while paused does not restart it.
    link.announce(true);
    EXPECT_FALSE(engine->isMonitoring());
    // (A watch for activations started before the pause may still reach the bridge: it asks
    // for nothing.)
    const auto readsWhilePaused = bridge->callsOf("getActiveApplication").size();
    clock().advance(std::chrono::seconds(3));
    drainEvents(10);
    EXPECT_EQ(bridge->callsOf("getActiveApplication").size(), readsWhilePaused);
    EXPECT_TRUE(link.sent.empty());

    engine->setPaused(false);
    EXPECT_TRUE(engine->isMonitoring());
    // No period passes: the update goes out now.
    ASSERT_TRUE(waitUntil([&] { return !link.sent.empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(link.sent[0].payload,
              R"({"type":"active_app_changed","bundleId":"com.apple.finder"})");
}

struct Described {
    const char* payload;
    const char* description;
};

TEST(ActivityLogTest, CommandsAreDescribedInPlainWords) {
    const Described cases[] = {
        {R"({"type":"keypress","key":"cmd+c"})", "Pressed cmd+c"},
        {R"({"type":"keypress","key":"p,a,s,s"})", "Pressed a sequence of 4 key combinations"},
        {R"({"type":"type_text","text":"hello world"})", "Typed 11 characters"},
        {R"({"type":"type_text","text":"é"})", "Typed 1 character"},
        {R"({"type":"open_link","url":"https://example.com/?q=1"})", "Opened a link"},
        {R"({"type":"open","uri":"~/Private/diary.txt"})", "Opened a location"},
        {R"({"type":"activate_app","appId":"org.mozilla.firefox"})", "Brought Firefox forward"},
        {R"({"type":"activate_app","appId":"com.google.Chrome"})", "Brought Chrome forward"},
        {R"({"type":"activate_tab","tabId":"3"})", "Selected Chrome tab 3"},
        {R"({"type":"get_running_apps"})", "Listed the running applications"},
        {R"({"type":"get_chrome_tabs"})", "Listed Chrome's tabs"},
        {R"({"type":"KEYPRESS"})", "Unknown command"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(ActivityLog::describe(*decodeKeypadJson(c.payload)), c.description);
    }
}

TEST(ActivityLogTest, KeepsTheLastTwentyNewestFirst) {
    ActivityLog log;
    int announcements = 0;
    log.addListener([&] { ++announcements; });
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < 25; ++i)
        ids.push_back(log.begin(1000 + i, Json{{"type", "get_chrome_tabs"}}));
    ASSERT_EQ(log.entries().size(), ActivityLog::kCapacity);
    EXPECT_EQ(log.entries().front().timeMs, 1024);
    EXPECT_EQ(log.entries().back().timeMs, 1005);
    log.finish(ids[0], true);  // dropped already: ignored
    log.finish(ids[24], false, "Failed to get Chrome tabs: no Chrome");
    EXPECT_EQ(log.entries().front().outcome, Outcome::Failed);
    EXPECT_EQ(log.entries().front().error, "Failed to get Chrome tabs: no Chrome");
    ASSERT_NE(log.lastFinished(), nullptr);
    EXPECT_EQ(log.lastFinished()->id, ids[24]);
    log.finish(ids[24], true);  // ended once only
    EXPECT_EQ(log.entries().front().outcome, Outcome::Failed);
    EXPECT_EQ(announcements, 26);
}

TEST_F(EngineTest, EveryCommandIsRecordedWithItsOutcomeAndNothingItCarried) {
    bridge->replyValue("simulateKeystroke", true);
    bridge->reply("typeText",
                  MethodResult::error("ACCESSIBILITY_PERMISSION_REQUIRED", "Needs Accessibility"));
    urls.answer = false;
    clock().advance(std::chrono::seconds(5));
    const std::int64_t start = clock().nowMs();

    command(R"({"type":"keypress","key":"cmd+c"})", "1");
    command(R"({"type":"type_text","text":"hunter2 is my password"})", "2");
    command(R"({"type":"open_link","url":"https://bank.example/login?token=s3cr3t#frag"})", "3");
    command(R"({"type":"open","uri":"http://[::1/?token=s3cr3t"})", "4");
    engine->setPaused(true);
    command(R"({"type":"keypress","key":"cmd+v"})", "5");

    const auto& entries = engine->activity().entries();
    ASSERT_EQ(entries.size(), 5u);
    struct Expected {
        const char* description;
        Outcome outcome;
        bool permission;
    };
    const Expected expected[] = {
        {"Pressed cmd+v", Outcome::Failed, false},
        {"Opened a location", Outcome::Failed, false},
        {"Opened a link", Outcome::Failed, false},
        {"Typed 22 characters", Outcome::Failed, true},
        {"Pressed cmd+c", Outcome::Succeeded, false},
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].description, expected[i].description);
        EXPECT_EQ(entries[i].outcome, expected[i].outcome);
        EXPECT_EQ(entries[i].permissionMissing, expected[i].permission);
        EXPECT_GE(entries[i].timeMs, start);
        EXPECT_EQ(entries[i].error.find("s3cr3t"), std::string::npos) << entries[i].error;
        EXPECT_EQ(entries[i].error.find("hunter2"), std::string::npos) << entries[i].error;
    }
    EXPECT_EQ(entries[0].error, "Deskhand is paused");
    EXPECT_EQ(entries[2].error, "Failed to open URL - no application can handle this URL");
    EXPECT_NE(entries[3].error.find("ACCESSIBILITY_PERMISSION_REQUIRED"), std::string::npos);
    EXPECT_EQ(entries[4].error, "");

    // Neither log holds the typed text or a link's query.
    for (const auto& e : devlog.entries()) {
        EXPECT_EQ(e.text.find("hunter2"), std::string::npos) << e.text;
        EXPECT_EQ(e.text.find("s3cr3t"), std::string::npos) << e.text;
    }
    for (const auto& line : console.lines()) {
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
        EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    }
    EXPECT_TRUE(logged("Opening link: https://bank.example/login?…"));
}

}  // namespace
}  // namespace deskhand::testing
