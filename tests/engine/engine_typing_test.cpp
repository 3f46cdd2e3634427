// The engine over the real host bridge on the fake system: typing calls still waiting when the
// engine is disposed (after sign-out or an authentication failure) type nothing.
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

class EngineTypingTest : public ::testing::Test {
protected:
    EngineTypingTest() {
        system->setTrusted(true);
        system->setPasteboard(saved);
        HostBridgeClient::channel().setMethodCallDelegate(
            std::make_shared<HostreachPlugin>(system));
    }
    ~EngineTypingTest() override {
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

    const std::vector<PasteboardItem> saved{FakeHostSystem::stringItem("user's text")};
    InstalledScheduler scheduler;
    std::shared_ptr<FakeHostSystem> system = std::make_shared<FakeHostSystem>();
    CapturingLink link;
    std::shared_ptr<FulfillmentEngine> engine = FulfillmentEngine::create(link);
};

TEST_F(EngineTypingTest, WithoutADisposeEveryQueuedTextIsTypedInOrder) {
    typeText("first", "1");
    typeText("second", "2");
    typeText("third", "3");
    runBridge();
    EXPECT_EQ(pastedTexts(), (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(link.sent.size(), 3u);
    EXPECT_EQ(system->pasteboard(), saved);
}

TEST_F(EngineTypingTest, DisposeCancelsTheTextsWaitingInTheBridge) {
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

TEST_F(EngineTypingTest, DisposeBeforeTheCallsReachTheBridgeTypesNothing) {
    typeText("password-1", "1");
    typeText("password-2", "2");
    // The calls are on their way to the bridge (queued on the channel) when the engine goes.
    engine->dispose();
    runBridge();

    EXPECT_TRUE(pastedTexts().empty());
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(system->pasteboard(), saved);
}

}  // namespace
}  // namespace deskhand::testing
