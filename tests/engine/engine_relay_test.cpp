// The engine on the real messenger connection, against the local Relay service over TLS and a
// keypad of the same account: replies reach that keypad with their command's identifier, the
// monitor's updates follow the keypad's arrival, and nothing is sent or kept for later while no
// keypad is known.
#include <gtest/gtest.h>

#include <map>

#include "core/engine/fulfillment_engine.h"
#include "tests/engine/engine_fakes.h"
#include "tests/messenger/messenger_fixture.h"

namespace deskhand::testing {
namespace {

using namespace std::chrono_literals;

class EngineRelayTest : public MessengerTest {
protected:
    void SetUp() override {
        MessengerTest::SetUp();
        Scheduler::setInstance(&m_clock);
        m_clock.setNowMs(1'760'000'000'000);
        m_sentBefore = relay().receivedFrom(MessengerConnection::machineHostName()).size();
    }
    void TearDown() override {
        // The engine goes first, as the root disposes it before the connection.
        if (engine) {
            engine->dispose();
            engine.reset();
        }
        MessengerTest::TearDown();
        Scheduler::setInstance(nullptr);
    }

    void startEngine() { engine = FulfillmentEngine::create(connection()); }
    // What this Mac sent through the relay during this test, heartbeats left out.
    std::vector<veltra::messenger::OutboundMessage> sentByThisMac() const {
        const auto all = relay().receivedFrom(MessengerConnection::machineHostName());
        std::vector<veltra::messenger::OutboundMessage> out;
        for (std::size_t i = m_sentBefore; i < all.size(); ++i) {
            if (all[i].payload() != "heartbeat") {
                out.push_back(all[i]);
            }
        }
        return out;
    }

    InstalledBridge bridge{&m_clock};
    devlog::Capture devlog;
    std::shared_ptr<FulfillmentEngine> engine;
    std::size_t m_sentBefore = 0;
};

TEST_F(EngineRelayTest, CommandsFromTheKeypadAreAnsweredToItWithTheirIdentifiers) {
    bridge->replyValue("activateApplication", true);
    startEngine();
    connectAndWait();
    auto& keypad = addKeypad("phone-engine");
    const auto host = MessengerConnection::machineHostName();

    ASSERT_TRUE(keypad.send(host, R"({"type":"activate_app","appId":"com.apple.Safari"})", "4242"));
    ASSERT_TRUE(keypad.send(host, R"({"type":"activate_app"})", "4243"));
    ASSERT_TRUE(waitUntil([&] { return keypad.messageCount() == 2; }));
    // Commands are not serialised: the refusal leaves while the first waits for the bridge.
    std::map<std::string, std::string> replies;
    for (const auto& m : keypad.messages()) {
        replies[m.message_id()] = m.payload();
    }
    EXPECT_EQ(replies, (std::map<std::string, std::string>{
                           {"4242", R"({"success":true})"},
                           {"4243", R"({"success":false,"error":"Missing appId parameter"})"}}));
    ASSERT_EQ(bridge->callsOf("activateApplication").size(), 1u);
    for (const auto& sent : sentByThisMac()) {
        EXPECT_EQ(sent.to_hostname(), "phone-engine");
    }
}

TEST_F(EngineRelayTest, EachKeypadGetsTheRepliesToItsOwnCommands) {
    bridge->replyValue("activateApplication", true);
    bridge->replyValue("getActiveApplication", appInfo("Finder", "com.apple.finder"));
    startEngine();
    connectAndWait();
    auto& phone = addKeypad("phone-first");
    auto& tablet = addKeypad("tablet-second");
    ASSERT_TRUE(waitUntil([&] { return connection().keypadHostname() == "phone-first"; }));
    const auto host = MessengerConnection::machineHostName();

    ASSERT_TRUE(tablet.send(host, R"({"type":"activate_app","appId":"com.apple.Notes"})", "71"));
    ASSERT_TRUE(waitUntil([&] { return tablet.messageCount() == 1; }));
    EXPECT_EQ(tablet.messages()[0].payload(), R"({"success":true})");
    EXPECT_EQ(tablet.messages()[0].message_id(), "71");
    ASSERT_TRUE(phone.send(host, R"({"type":"activate_app"})", "72"));
    ASSERT_TRUE(waitUntil([&] { return phone.messageCount() == 1; }));
    EXPECT_EQ(phone.messages()[0].message_id(), "72");

    // The engine's own messages still go to the first keypad listed.
    m_clock.advance(500ms);
    ASSERT_TRUE(waitUntil([&] { return phone.messageCount() == 2; }));
    EXPECT_EQ(phone.messages()[1].payload(),
              R"({"type":"active_app_changed","bundleId":"com.apple.finder"})");
    drainEvents();
    EXPECT_EQ(tablet.messageCount(), 1u);
    std::vector<std::string> addressed;
    for (const auto& sent : sentByThisMac()) {
        addressed.push_back(sent.message_id() + " " + sent.to_hostname());
    }
    EXPECT_EQ(addressed, (std::vector<std::string>{"71 tablet-second", "72 phone-first",
                                                   "1760000000500 phone-first"}));
}

TEST_F(EngineRelayTest, NothingIsSentOrKeptWhileNoKeypadIsKnown) {
    bridge->replyValue("activateApplication", true);
    bridge->replyValue("getActiveApplication", appInfo("Finder", "com.apple.finder"));
    startEngine();
    connectAndWait();
    ASSERT_FALSE(connection().keypadHostname().has_value());
    ASSERT_TRUE(engine->isMonitoring());

    // A command and a tick while no keypad is known: handled, replies dropped.
    connection().messages().publish(
        keypadMessage(R"({"type":"activate_app","appId":"com.apple.Safari"})", "77"));
    ASSERT_TRUE(waitUntil([&] { return bridge->callsOf("activateApplication").size() == 1; }));
    m_clock.advance(500ms);
    ASSERT_TRUE(waitUntil([&] { return engine->lastActiveBundleId().has_value(); }));
    drainEvents();

    // The keypad that joins now gets neither; its arrival restarts the monitor, whose next
    // tick reports the frontmost application to it.
    auto& keypad = addKeypad("phone-late");
    ASSERT_TRUE(waitUntil([&] { return connection().keypadHostname().has_value(); }));
    EXPECT_FALSE(engine->lastActiveBundleId().has_value());
    m_clock.advance(500ms);
    ASSERT_TRUE(waitUntil([&] { return keypad.messageCount() == 1; }));
    EXPECT_EQ(keypad.messages()[0].payload(),
              R"({"type":"active_app_changed","bundleId":"com.apple.finder"})");
    EXPECT_EQ(keypad.messages()[0].message_id(), "1760000001000");
    const auto sent = sentByThisMac();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to_hostname(), "phone-late");
}

}  // namespace
}  // namespace deskhand::testing
