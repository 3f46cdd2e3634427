// Keypad configuration per account, size limits, and persistence across restarts.
#include <gtest/gtest.h>

#include "tests/support/local_relay.h"
#include "tests/tools/relay/relay_clients.h"

namespace deskhand::testing {
namespace {

using grpc::StatusCode;
using veltra::auth::CLIENT_TYPE_DESKHAND;
using veltra::auth::CLIENT_TYPE_KEYPAD;

class ConfigTest : public ::testing::Test {
protected:
    LocalRelay relay;
    std::shared_ptr<grpc::Channel> channel = relayChannel(relay.address());
    RelayCalls calls{channel};
};

TEST_F(ConfigTest, SavedYamlIsWhatEverySessionOfTheAccountGets) {
    const std::string mac = relay.issueToken("ann@example.com", CLIENT_TYPE_DESKHAND);
    const std::string keypad = relay.issueToken("ann@example.com", CLIENT_TYPE_KEYPAD);
    const std::string bob = relay.issueToken("bob@example.com", CLIENT_TYPE_DESKHAND);

    std::string yaml = "unset";
    ASSERT_TRUE(calls.getConfig(mac, &yaml).ok());
    EXPECT_EQ(yaml, "") << "a new account has no configuration";

    const std::string text = "buttons:\n  - label: \"Kopieren ✂\"\n    key: cmd+c\n# ümlaut\n";
    ASSERT_TRUE(calls.saveConfig(mac, text).ok());
    ASSERT_TRUE(calls.getConfig(keypad, &yaml).ok());
    EXPECT_EQ(yaml, text);
    ASSERT_TRUE(calls.getConfig(bob, &yaml).ok());
    EXPECT_EQ(yaml, "") << "accounts are separate";

    // The whole text is replaced, also by an empty one.
    ASSERT_TRUE(calls.saveConfig(keypad, "a: 1\n").ok());
    ASSERT_TRUE(calls.getConfig(mac, &yaml).ok());
    EXPECT_EQ(yaml, "a: 1\n");
    ASSERT_TRUE(calls.saveConfig(keypad, "").ok());
    ASSERT_TRUE(calls.getConfig(mac, &yaml).ok());
    EXPECT_EQ(yaml, "");
}

TEST_F(ConfigTest, OversizedConfigurationsAreRefusedAndNothingIsLost) {
    const std::string token = relay.issueToken("ann@example.com", CLIENT_TYPE_DESKHAND);
    ASSERT_TRUE(calls.saveConfig(token, "kept: true\n").ok());
    const std::string limit(1024 * 1024, 'a');
    EXPECT_TRUE(calls.saveConfig(token, limit).ok()) << "1 MiB is accepted";
    ASSERT_TRUE(calls.saveConfig(token, "kept: true\n").ok());

    EXPECT_EQ(calls.saveConfig(token, limit + "b").error_code(), StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(calls.saveConfig(token, std::string(6 * 1024 * 1024, 'c')).error_code(),
              StatusCode::RESOURCE_EXHAUSTED);
    std::string yaml;
    ASSERT_TRUE(calls.getConfig(token, &yaml).ok());
    EXPECT_EQ(yaml, "kept: true\n");
}

TEST_F(ConfigTest, AccountsSessionsAndYamlSurviveARestart) {
    ASSERT_TRUE(calls.registerAccount("ann@example.com", "Ann").ok());
    ASSERT_TRUE(calls.signIn("ann@example.com").ok());
    veltra::auth::SignInVerifyResponse verified;
    ASSERT_TRUE(
        calls.verify("ann@example.com", *relay.mailboxCode("ann@example.com"), &verified).ok());
    ASSERT_TRUE(calls.saveConfig(verified.token(), "layout: grid\n").ok());
    ASSERT_TRUE(calls.signIn("ann@example.com").ok());
    const std::string pending = *relay.mailboxCode("ann@example.com");
    const int port = relay.port();

    relay.stop();
    EXPECT_EQ(calls.authedHuman(verified.token()).error_code(), StatusCode::UNAVAILABLE);
    // Direct data access works while the relay is down.
    relay.addAccount("cy@example.com");
    relay.restart();
    EXPECT_EQ(relay.port(), port);

    RelayCalls again(relayChannel(relay.address()));
    veltra::auth::AuthedHuman human;
    ASSERT_TRUE(again.authedHuman(verified.token(), &human).ok());
    EXPECT_EQ(human.display_name(), "Ann");
    std::string yaml;
    ASSERT_TRUE(again.getConfig(verified.token(), &yaml).ok());
    EXPECT_EQ(yaml, "layout: grid\n");
    EXPECT_EQ(again.registerAccount("ann@example.com").error_code(), StatusCode::ALREADY_EXISTS);
    EXPECT_EQ(again.registerAccount("cy@example.com").error_code(), StatusCode::ALREADY_EXISTS);
    EXPECT_TRUE(again.verify("ann@example.com", pending).ok()) << "pending codes survive";
}

}  // namespace
}  // namespace deskhand::testing
