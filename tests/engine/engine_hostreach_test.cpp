// The engine over the real host bridge on the fake system: typing calls still waiting when the
// engine is disposed (after sign-out or an authentication failure) type nothing, and a key
// combination with an unknown key presses nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/engine/fulfillment_engine.h"
#include "hostreach/hostreach_plugin.h"
#include "hostreach/system/fake/fake_host_system.h"
#include "tests/engine/engine_fakes.h"
#include "tests/support/event_loop.h"

namespace deskhand::testing {
namespace {

class EngineHostTest : public ::testing::Test {
protected:
    EngineHostTest() {
        system->setTrusted(true);
        system->setPasteboard(saved);
        HostBridgeClient::channel().setMethodCallDelegate(
            std::make_shared<HostreachPlugin>(system));
    }
    ~EngineHostTest() override {
        engine->dispose();
        drainEvents(10);
        HostBridgeClient::channel().setMethodCallDelegate(nullptr);
        drainEvents(10);
    }

    void typeText(const std::string& text, const std::string& messageId) {
        engine->processClientMessage(
            keypadMessage(R"({"type":"type_text","text":")" + text + R"("})", messageId));
    }
    // The texts put on the pasteboard for a paste, in order.
    std::vector<std::string> pastedTexts() const {
        static const std::string kPrefix = "pasteboard write [text \"";
        std::vector<std::string> out;
        for (const auto& entry : system->log()) {
            if (entry.rfind(kPrefix, 0) == 0 && entry.find(" typed]") != std::string::npos) {
                const auto start = kPrefix.size();
                out.push_back(entry.substr(start, entry.find('"', start) - start));
            }
        }
        return out;
    }
    // The bridge's scheduled restores run, and with them whatever waited for them.
    void runBridge() {
        for (int i = 0; i < 5; ++i) {
            drainEvents(5);
            system->runMainQueue();
        }
        drainEvents(5);
    }

    // Sends one command and runs the engine's pauses and the bridge until it is answered.
    std::string command(const std::string& payload) {
        const auto before = link.sent.size();
        engine->processClientMessage(keypadMessage(payload, "7"));
        for (int round = 0; round < 100 && link.sent.size() == before; ++round) {
            runBridge();
            scheduler.clock.runNext();
        }
        return link.sent.size() > before ? link.sent[before].payload : std::string();
    }

    const std::vector<PasteboardItem> saved{FakeHostSystem::stringItem("user's text")};
    InstalledScheduler scheduler;
    std::shared_ptr<FakeHostSystem> system = std::make_shared<FakeHostSystem>();
    CapturingLink link;
    std::shared_ptr<FulfillmentEngine> engine = FulfillmentEngine::create(link);
};

TEST_F(EngineHostTest, WithoutADisposeEveryQueuedTextIsTypedInOrder) {
    typeText("first", "1");
    typeText("second", "2");
    typeText("third", "3");
    runBridge();
    EXPECT_EQ(pastedTexts(), (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(link.sent.size(), 3u);
    EXPECT_EQ(system->pasteboard(), saved);
}

TEST_F(EngineHostTest, DisposeCancelsTheTextsWaitingInTheBridge) {
    typeText("first", "1");
    typeText("password-2", "2");
    typeText("password-3", "3");
    // The first is pasted; the others wait in the bridge for its pasteboard restore.
    drainEvents(10);
    ASSERT_EQ(pastedTexts(), std::vector<std::string>{"first"});
    ASSERT_GT(system->pendingWork(), 0u);
    const auto repliesBefore = link.sent.size();

    engine->dispose();
    runBridge();

    EXPECT_EQ(pastedTexts(), std::vector<std::string>{"first"});
    EXPECT_EQ(link.sent.size(), repliesBefore);
    EXPECT_EQ(system->pasteboard(), saved);
    EXPECT_EQ(system->pendingWork(), 0u);
}

TEST_F(EngineHostTest, DisposeBeforeTheCallsReachTheBridgeTypesNothing) {
    typeText("password-1", "1");
    typeText("password-2", "2");
    // The calls are on their way to the bridge (queued on the channel) when the engine goes.
    engine->dispose();
    runBridge();

    EXPECT_TRUE(pastedTexts().empty());
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(system->pasteboard(), saved);
}

// A combination is checked whole before its first event: "cmd+foo" does not tap Command. In a
// sequence the combinations before a bad one are still pressed.
TEST_F(EngineHostTest, AnUnknownKeyPressesNothingOfItsCombination) {
    const std::string unknownKey = R"-({"success":false,"error":"Error simulating keypress: )-"
                                   R"-(HostBridgeError(INVALID_KEY, Unknown key: foo)"})-";
    EXPECT_EQ(command(R"({"type":"keypress","key":"cmd+foo"})"), unknownKey);
    EXPECT_TRUE(system->keyEvents().empty());

    EXPECT_EQ(command(R"({"type":"keypress","key":"cmd+c,cmd+foo"})"), unknownKey);
    EXPECT_EQ(system->keyEvents(),
              (std::vector<std::string>{"down 55", "down 8 cmd", "up 8 cmd", "up 55"}));
}

}  // namespace
}  // namespace deskhand::testing
