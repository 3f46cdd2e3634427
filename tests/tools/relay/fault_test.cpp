// Fault injection of the in-process relay: failing, delaying, ending streams, error texts, and
// the recorded metadata.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "tests/support/local_relay.h"
#include "tests/tools/relay/relay_clients.h"

namespace deskhand::testing {
namespace {

using grpc::StatusCode;

constexpr const char* kSaveConfig = "/veltra.keypad.KeypadService/SaveConfig";
constexpr const char* kGetConfig = "/veltra.keypad.KeypadService/GetConfig";
constexpr const char* kStream = "/veltra.messenger.MessengerService/Stream";

class FaultTest : public ::testing::Test {
protected:
    LocalRelay relay;
    std::shared_ptr<grpc::Channel> channel = relayChannel(relay.address());
    RelayCalls calls{channel};
    std::string token = relay.issueToken("ann@example.com", veltra::auth::CLIENT_TYPE_DESKHAND);
};

TEST_F(FaultTest, FailNextAnswersOnceAndDoesNotServeTheCall) {
    relay.failNext(kSaveConfig, 14, "maintenance");
    const auto failed = calls.saveConfig(token, "lost: true");
    EXPECT_EQ(failed.error_code(), StatusCode::UNAVAILABLE);
    EXPECT_EQ(failed.error_message(), "maintenance");
    std::string yaml = "unset";
    ASSERT_TRUE(calls.getConfig(token, &yaml).ok());
    EXPECT_EQ(yaml, "");
    EXPECT_TRUE(calls.saveConfig(token, "saved: true").ok());

    // Queued one-shot faults come in order.
    relay.failNext(kGetConfig, 4);
    relay.failNext(kGetConfig, 16);
    EXPECT_EQ(calls.getConfig(token).error_code(), StatusCode::DEADLINE_EXCEEDED);
    EXPECT_EQ(calls.getConfig(token).error_code(), StatusCode::UNAUTHENTICATED);
    EXPECT_TRUE(calls.getConfig(token).ok());
}

TEST_F(FaultTest, FailAlwaysHoldsUntilCleared) {
    relay.failAlways("/veltra.auth.AuthService/AuthedHuman", 13, "boom");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(calls.authedHuman(token).error_code(), StatusCode::INTERNAL);
    }
    EXPECT_TRUE(calls.getConfig(token).ok()) << "other methods are untouched";
    relay.clearFaults();
    EXPECT_TRUE(calls.authedHuman(token).ok());
}

TEST_F(FaultTest, UnknownMethodsAndCodesAreRejected) {
    EXPECT_THROW(relay.failNext("/veltra.keypad.KeypadService/Nope", 14), std::invalid_argument);
    EXPECT_THROW(relay.failAlways(kSaveConfig, 0), std::invalid_argument);
    EXPECT_THROW(relay.failAlways(kSaveConfig, 17), std::invalid_argument);
    EXPECT_THROW(relay.delay("SaveConfig", std::chrono::milliseconds(5)), std::invalid_argument);
}

TEST_F(FaultTest, DelaysLongerThanADayAreRefused) {
    using std::chrono::milliseconds;
    for (const milliseconds d : {milliseconds(86'400'001), milliseconds::max(),
                                 milliseconds(std::numeric_limits<std::int64_t>::max() / 2)}) {
        EXPECT_THROW(relay.delay(kGetConfig, d), std::invalid_argument) << d.count();
    }
    // None of them was taken: the call is answered at once.
    EXPECT_TRUE(calls.getConfig(token).ok());
    relay.delay(kGetConfig, std::chrono::hours(24));
    relay.delay(kGetConfig, milliseconds(0));
    EXPECT_TRUE(calls.getConfig(token).ok());
}

TEST_F(FaultTest, DelayedRepliesArriveLateOrMissTheDeadline) {
    relay.delay(kGetConfig, std::chrono::milliseconds(400));
    auto stub = veltra::keypad::KeypadService::NewStub(channel);
    {
        grpc::ClientContext context;
        withToken(context, token);
        withDeadline(context, std::chrono::milliseconds(50));
        veltra::keypad::GetConfigResponse response;
        EXPECT_EQ(stub->GetConfig(&context, {}, &response).error_code(),
                  StatusCode::DEADLINE_EXCEEDED);
    }
    EXPECT_TRUE(calls.getConfig(token).ok()) << "a delayed reply still comes";
    relay.clearFaults();
    EXPECT_TRUE(calls.getConfig(token).ok());

    // A delayed stream opens late; a stop does not wait for the delay.
    relay.delay(kStream, std::chrono::seconds(3600));
    StreamClient stream(channel, token, "mac");
    EXPECT_FALSE(stream.next(std::chrono::milliseconds(200)));
    relay.stop();
    const auto end = stream.waitForEnd();
    ASSERT_TRUE(end);
    EXPECT_FALSE(end->ok());
}

TEST_F(FaultTest, StreamsCanBeEndedFailedOrRefused) {
    const std::string keypadToken =
        relay.issueToken("ann@example.com", veltra::auth::CLIENT_TYPE_KEYPAD);
    {
        StreamClient mac(channel, token, "mac");
        StreamClient keypad(channel, keypadToken, "phone");
        ASSERT_TRUE(mac.next());
        ASSERT_TRUE(keypad.next());
        EXPECT_EQ(relay.openStreamCount(), 2);
        relay.endStreams();
        for (StreamClient* s : {&mac, &keypad}) {
            const auto end = s->waitForEnd();
            ASSERT_TRUE(end);
            EXPECT_TRUE(end->ok()) << end->error_message();
        }
    }
    EXPECT_TRUE(relay.waitForOpenStreams(0)) << "a stream its client has seen end is gone";
    {
        StreamClient mac(channel, token, "mac");
        ASSERT_TRUE(mac.next());
        relay.failStreams(14, "relay restarting");
        const auto end = mac.waitForEnd();
        ASSERT_TRUE(end);
        EXPECT_EQ(end->error_code(), StatusCode::UNAVAILABLE);
        EXPECT_EQ(end->error_message(), "relay restarting");
    }
    relay.failNext(kStream, 16, "go away");
    {
        StreamClient mac(channel, token, "mac");
        const auto end = mac.waitForEnd();
        ASSERT_TRUE(end);
        EXPECT_EQ(end->error_code(), StatusCode::UNAUTHENTICATED);
        EXPECT_FALSE(mac.next(std::chrono::milliseconds(1)));
    }
    StreamClient mac(channel, token, "mac");
    EXPECT_TRUE(mac.next()) << "the fault was for one call only";
}

TEST_F(FaultTest, PushedErrorsReachEveryStreamAndLeaveItOpen) {
    const std::string bobToken =
        relay.issueToken("bob@example.com", veltra::auth::CLIENT_TYPE_KEYPAD);
    StreamClient ann(channel, token, "mac");
    StreamClient bob(channel, bobToken, "phone");
    ASSERT_TRUE(ann.next());
    ASSERT_TRUE(bob.next());
    relay.pushError("Service degraded");
    for (StreamClient* s : {&ann, &bob}) {
        const auto message = s->next();
        ASSERT_TRUE(message);
        ASSERT_TRUE(message->has_error());
        EXPECT_EQ(message->error(), "Service degraded");
    }
    ASSERT_TRUE(ann.send("", "heartbeat"));
    ASSERT_TRUE(ann.send("nobody", "x"));
    const auto after = ann.next();
    ASSERT_TRUE(after && after->has_error()) << "the stream is still served";
    EXPECT_EQ(relay.openStreamCount(), 2);
}

TEST_F(FaultTest, LastMetadataShowsWhatTheRelayReceived) {
    EXPECT_FALSE(relay.lastMetadata(kStream));
    StreamClient mac(channel, token, "anns-mac.local");
    ASSERT_TRUE(mac.next());
    const auto metadata = relay.lastMetadata(kStream);
    ASSERT_TRUE(metadata);
    ASSERT_EQ(metadata->count("authorization"), 1u);
    EXPECT_EQ(metadata->find("authorization")->second, token);
    EXPECT_EQ(metadata->find("hostname")->second, "anns-mac.local");

    ASSERT_EQ(calls.getConfig("other-token").error_code(), StatusCode::UNAUTHENTICATED);
    EXPECT_EQ(relay.lastMetadata(kGetConfig)->find("authorization")->second, "other-token");
}

TEST_F(FaultTest, AnErrorCanComeFirstAndWhatStreamsSendIsRecorded) {
    relay.pushErrorOnOpen("warming up");
    {
        StreamClient first(channel, token, "mac");
        const auto error = first.next();
        ASSERT_TRUE(error);
        ASSERT_TRUE(error->has_error());
        EXPECT_EQ(error->error(), "warming up");
        const auto update = first.next();
        ASSERT_TRUE(update && update->has_client_update());
    }
    relay.pushErrorOnOpen("cleared before anyone saw it");
    relay.clearFaults();
    StreamClient mac(channel, token, "mac");
    const auto first = mac.next();
    ASSERT_TRUE(first && first->has_client_update())
        << "only the next stream gets the error, and clearing the faults removes it";

    EXPECT_TRUE(relay.receivedFrom("mac").empty());
    ASSERT_TRUE(mac.send("", "heartbeat", "100"));
    ASSERT_TRUE(mac.send("nobody", "{}", "101"));
    ASSERT_TRUE(mac.next());  // the error for "nobody": both were read
    const auto received = relay.receivedFrom("mac");
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].to_hostname(), "");
    EXPECT_EQ(received[0].payload(), "heartbeat");
    EXPECT_EQ(received[0].message_id(), "100");
    EXPECT_EQ(received[1].to_hostname(), "nobody");
    EXPECT_TRUE(relay.receivedFrom("phone").empty());
}

TEST(LocalRelayInstances, SeveralRelaysInOneProcessAreAllTrusted) {
    LocalRelay first;
    LocalRelay second;
    EXPECT_NE(first.port(), second.port());
    EXPECT_NE(first.dataDir(), second.dataDir());
    for (LocalRelay* relay : {&first, &second}) {
        RelayCalls calls(relayChannel(relay->address()));
        EXPECT_TRUE(calls.authedHuman(relay->issueToken("a@example.com", 2)).ok());
        EXPECT_TRUE(std::filesystem::exists(relay->caPath()));
    }
    const std::string dir = first.dataDir();
    {
        LocalRelay third;
        EXPECT_TRUE(std::filesystem::exists(third.dataDir()));
    }
    EXPECT_TRUE(std::filesystem::exists(dir));
}

}  // namespace
}  // namespace deskhand::testing
