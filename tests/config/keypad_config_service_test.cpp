// The keypad configuration service against the local Relay service over TLS, on the real
// messenger connection, with a keypad of the same account that sees the notices.
#include "core/config/keypad_config_service.h"

#include <gtest/gtest.h>

#include "tests/messenger/messenger_fixture.h"

namespace deskhand::testing {
namespace {

using Status = KeypadConfigService::SaveStatus;

// Full gRPC method names, by which the relay counts, fails or delays calls.
constexpr const char* kGetConfig = "/veltra.keypad.KeypadService/GetConfig";
constexpr const char* kSaveConfig = "/veltra.keypad.KeypadService/SaveConfig";
// Ends in a single line feed. Tests append another one to get the smallest text that differs.
constexpr const char* kStored = "buttons:\n  - label: Copy\n    key: cmd+c\n";

// Sets up one stored configuration per test and notes how many saves and messages the relay has
// already seen, so that the helpers below report only what the test itself caused.
class KeypadConfigServiceTest : public MessengerTest {
protected:
    void SetUp() override {
        MessengerTest::SetUp();
        relay().setKeypadConfig(m_email, kStored);
        m_savesBefore = relay().callCount(kSaveConfig);
        m_sentBefore = relay().receivedFrom(MessengerConnection::machineHostName()).size();
    }
    void TearDown() override {
        // The service works on the base fixture's connection, so it has to go before the base
        // tears that down.
        m_service.reset();
        MessengerTest::TearDown();
    }

    // Made on first use, so a test can prepare the relay beforehand. After m_service.reset(),
    // another call would quietly make a new service with no text loaded.
    KeypadConfigService& service() {
        if (!m_service)
            m_service = std::make_unique<KeypadConfigService>(connection());
        return *m_service;
    }
    int savesSinceStart() const { return relay().callCount(kSaveConfig) - m_savesBefore; }
    // What this machine sent on its stream since the test began, heartbeats left out.
    std::vector<std::string> payloadsSent() const {
        const auto all = relay().receivedFrom(MessengerConnection::machineHostName());
        std::vector<std::string> out;
        // Skips what was there at SetUp: with m_sentBefore at 3 and five messages now, only
        // indexes 3 and 4 are looked at.
        for (std::size_t i = m_sentBefore; i < all.size(); ++i) {
            if (all[i].payload() != "heartbeat")
                out.push_back(all[i].payload());
        }
        return out;
    }

    std::unique_ptr<KeypadConfigService> m_service;
    int m_savesBefore = 0;
    std::size_t m_sentBefore = 0;
};

TEST_F(KeypadConfigServiceTest, LoadFetchesTheStoredTextAndTellsListeners) {
    int notified = 0;
    service().addListener([&] { ++notified; });
    EXPECT_EQ(service().yamlText(), "");

    const auto outcome = runTask(service().load());
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(service().yamlText(), kStored);
    EXPECT_EQ(notified, 1);
}

TEST_F(KeypadConfigServiceTest, SavingTheLoadedTextMakesNoCallAndSendsNoNotice) {
    connectAndWait();
    // The keypad joins before the save, so a notice sent by mistake would reach it and show up in
    // the count below.
    auto& keypad = addKeypad("phone-same");
    runTask(service().load());
    // Drops the lines of connecting and loading, so that the empty log below speaks for the save
    // alone.
    m_log.clear();

    EXPECT_EQ(runTask(service().save(kStored)).status, Status::Unchanged);
    EXPECT_EQ(savesSinceStart(), 0);
    EXPECT_TRUE(m_log.lines().empty());

    // A real change afterwards is the first and only thing the keypad hears.
    EXPECT_EQ(runTask(service().save(std::string(kStored) + "\n")).status, Status::Pushed);
    ASSERT_TRUE(waitUntil([&] { return keypad.messageCount() >= 1; }));
    // Gives a second notice the chance to arrive; without this the count could be read too early.
    drainEvents();
    EXPECT_EQ(keypad.messageCount(), 1u);
}

TEST_F(KeypadConfigServiceTest, ATrailingLineFeedIsAChangeAndTheNoticeIsExactly39Bytes) {
    connectAndWait();
    auto& keypad = addKeypad("phone-notice");
    runTask(service().load());
    // The stored text already ends in a line feed, so this adds an empty line. A comparison that
    // trimmed the ends would call it Unchanged.
    const std::string edited = std::string(kStored) + "\n";

    const auto outcome = runTask(service().save(edited));
    EXPECT_EQ(outcome.status, Status::Pushed);
    EXPECT_EQ(savesSinceStart(), 1);
    EXPECT_EQ(relay().keypadConfig(m_email), edited);
    EXPECT_EQ(service().yamlText(), edited);
    EXPECT_TRUE(m_log.contains("Saving yaml configuration"));

    ASSERT_TRUE(waitUntil([&] { return keypad.messageCount() == 1; }));
    const auto notice = keypad.messages()[0].payload();
    EXPECT_EQ(notice, R"({"type":"keypad_configuration_updated"})");
    // 9 bytes up to the value, 28 for the value and 2 to close make 39: no spaces and no line feed
    // at the end.
    EXPECT_EQ(notice.size(), 39u);
    EXPECT_EQ(keypad.messages()[0].from_hostname(), MessengerConnection::machineHostName());
}

TEST_F(KeypadConfigServiceTest, AfterAFailedStoreTheSameTextIsStoredOnTheNextPush) {
    connectAndWait();
    auto& keypad = addKeypad("phone-retry");
    runTask(service().load());
    // Only the next save fails, with 14, the gRPC code for UNAVAILABLE; the one after it goes
    // through.
    relay().failNext(kSaveConfig, 14, "relay unavailable");
    const std::string edited = "buttons: []\n";

    const auto failed = runTask(service().save(edited));
    EXPECT_EQ(failed.status, Status::Failed);
    EXPECT_EQ(failed.errorText, "UNAVAILABLE (code 14): relay unavailable");
    EXPECT_TRUE(
        m_log.contains("Error saving keypad config: UNAVAILABLE (code 14): relay unavailable"));
    EXPECT_EQ(relay().keypadConfig(m_email), kStored);
    EXPECT_EQ(service().yamlText(), kStored);  // back to what the relay holds

    // This works only because the text went back to the stored one. Had the service kept the
    // edited text after the failure, the retry would compare equal and return Unchanged without a
    // call.
    const auto retried = runTask(service().save(edited));
    EXPECT_EQ(retried.status, Status::Pushed);
    // The failed call reached the relay and is counted too.
    EXPECT_EQ(savesSinceStart(), 2);
    EXPECT_EQ(relay().keypadConfig(m_email), edited);
    ASSERT_TRUE(waitUntil([&] { return keypad.messageCount() == 1; }));
    drainEvents();
    EXPECT_EQ(keypad.messageCount(), 1u);  // no notice for the failed store
}

TEST_F(KeypadConfigServiceTest, AFailedFetchKeepsTheTextEmptyAndSavingEmptyMakesNoCall) {
    relay().failNext(kGetConfig, 14, "no route");
    int notified = 0;
    service().addListener([&] { ++notified; });

    // A failed fetch comes back in the outcome and is not thrown.
    const auto outcome = runTask(service().load());
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.errorText, "UNAVAILABLE (code 14): no route");
    EXPECT_TRUE(m_log.contains("Error loading keypad config: UNAVAILABLE (code 14): no route"));
    EXPECT_EQ(service().yamlText(), "");
    EXPECT_EQ(notified, 0);

    // The empty text equals what the service holds, so nothing is sent. A call here would replace
    // the configuration still stored on the relay with nothing.
    EXPECT_EQ(runTask(service().save("")).status, Status::Unchanged);
    EXPECT_EQ(savesSinceStart(), 0);
}

TEST_F(KeypadConfigServiceTest, ASaveWithNoKeypadConnectedStoresAndSendsNothing) {
    // Not connected at all, then connected with no keypad in the account.
    EXPECT_EQ(runTask(service().save("a: 1\n")).status, Status::StoredNoKeypad);
    EXPECT_EQ(relay().keypadConfig(m_email), "a: 1\n");
    connectAndWait();
    EXPECT_EQ(runTask(service().save("a: 2\n")).status, Status::StoredNoKeypad);
    EXPECT_EQ(relay().keypadConfig(m_email), "a: 2\n");
    EXPECT_EQ(savesSinceStart(), 2);
    drainEvents();
    // Checks the sending side, as there is no keypad that could report a notice. Heartbeats are
    // left out because the open connection may send them at any time.
    EXPECT_TRUE(payloadsSent().empty());
}

TEST_F(KeypadConfigServiceTest, OverlappingPushesOfOneTextStoreItOnce) {
    auto first = service().save("b: 1\n");
    auto second = service().save("b: 1\n");
    // The second save is awaited first and finds its text already taken over by the first one,
    // whose call has not been waited for yet. Status Unchanged therefore does not mean that the
    // relay has the text by then.
    EXPECT_EQ(runTask(std::move(second)).status, Status::Unchanged);
    EXPECT_EQ(runTask(std::move(first)).status, Status::StoredNoKeypad);
    EXPECT_EQ(savesSinceStart(), 1);
}

TEST_F(KeypadConfigServiceTest, CallsInFlightFinishQuietlyWhenTheServiceGoesAway) {
    // The delays keep both calls unanswered while the service is destroyed below.
    relay().delay(kGetConfig, std::chrono::milliseconds(100));
    relay().delay(kSaveConfig, std::chrono::milliseconds(100));
    auto load = service().load();
    auto save = service().save("c: 1\n");
    m_service.reset();

    // The load still reports success, while the save reports Abandoned, as its work after the
    // store can no longer be done.
    EXPECT_TRUE(runTask(std::move(load)).ok);
    EXPECT_EQ(runTask(std::move(save)).status, Status::Abandoned);
    EXPECT_EQ(relay().keypadConfig(m_email), "c: 1\n");  // the relay still stored it
}

// The signed-in period can end (its connection destroyed) while a push is under way.
TEST_F(KeypadConfigServiceTest, ASaveFinishingAfterDisposeLeavesTheLinkAlone) {
    // A connection of its own, because this test destroys it and the fixture still needs the
    // shared one.
    auto link = std::make_unique<MessengerConnection>();
    KeypadConfigService own(*link);
    relay().delay(kSaveConfig, std::chrono::milliseconds(100));
    auto save = own.save("d: 1\n");
    // The order matters: the service is disposed of while its link still exists. The save resumes
    // when the link is gone and must not look for keypads or send a notice through it.
    own.dispose();
    link->dispose();
    link.reset();

    EXPECT_EQ(runTask(std::move(save)).status, Status::Abandoned);
    EXPECT_EQ(relay().keypadConfig(m_email), "d: 1\n");  // stored all the same
    // A disposed service refuses before it calls the relay, which is why the stored text stays at
    // "d: 1".
    EXPECT_EQ(runTask(own.save("d: 2\n")).status, Status::Abandoned);
    EXPECT_EQ(relay().keypadConfig(m_email), "d: 1\n");  // nothing more after dispose
}

}  // namespace
}  // namespace deskhand::testing
