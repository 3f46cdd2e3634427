// The message stream of the local relay: client updates, routing inside an account, isolation
// between accounts, heartbeats, error texts and the checks on opening.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/local_relay.h"
#include "tests/tools/relay/relay_clients.h"

namespace deskhand::testing {
namespace {

using veltra::messenger::CLIENT_TYPE_DAEMON;
using veltra::messenger::CLIENT_TYPE_KEYPAD;
using veltra::messenger::UPDATE_TYPE_CLIENT_CONNECTED;
using veltra::messenger::UPDATE_TYPE_CLIENT_DISCONNECTED;

class StreamTest : public ::testing::Test {
protected:
    LocalRelay relay;
    std::shared_ptr<grpc::Channel> channel = relayChannel(relay.address());
    std::string macToken = relay.issueToken("ann@example.com", veltra::auth::CLIENT_TYPE_DESKHAND);
    std::string keypadToken = relay.issueToken("ann@example.com", veltra::auth::CLIENT_TYPE_KEYPAD);

    // Opens a stream and consumes its first update, which must list `expected`.
    std::unique_ptr<StreamClient> open(const std::string& token, const std::string& hostname,
                                       const std::vector<std::string>& expected) {
        auto stream = std::make_unique<StreamClient>(channel, token, hostname);
        const auto first = stream->next();
        EXPECT_TRUE(first && first->has_client_update()) << "first message of " << hostname;
        if (first && first->has_client_update()) {
            EXPECT_EQ(hostnames(first->client_update()), expected);
        }
        return stream;
    }
};

TEST_F(StreamTest, FirstMessageIsAClientUpdateListingTheNewClient) {
    StreamClient mac(channel, macToken, "anns-mac.local");
    const auto first = mac.next();
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->has_client_update());
    const auto& update = first->client_update();
    EXPECT_EQ(update.type(), UPDATE_TYPE_CLIENT_CONNECTED);
    EXPECT_EQ(update.client().hostname(), "anns-mac.local");
    EXPECT_EQ(update.client().type(), CLIENT_TYPE_DAEMON);
    ASSERT_EQ(update.all_clients_size(), 1);
    EXPECT_EQ(update.all_clients(0).hostname(), "anns-mac.local");
    EXPECT_EQ(update.all_clients(0).type(), CLIENT_TYPE_DAEMON);
    EXPECT_GT(update.all_clients(0).connected_at(), 0);
    EXPECT_EQ(relay.openStreamCount(), 1);
}

TEST_F(StreamTest, ConnectAndDisconnectUpdateEveryClientWithTheFullList) {
    auto mac = open(macToken, "mac", {"mac"});
    auto keypad = open(keypadToken, "phone", {"mac", "phone"});

    const auto connected = mac->nextUpdate();
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->type(), UPDATE_TYPE_CLIENT_CONNECTED);
    EXPECT_EQ(connected->client().hostname(), "phone");
    EXPECT_EQ(connected->client().type(), CLIENT_TYPE_KEYPAD);
    EXPECT_EQ(hostnames(*connected), (std::vector<std::string>{"mac", "phone"}));
    EXPECT_EQ(connected->all_clients(0).type(), CLIENT_TYPE_DAEMON);
    EXPECT_EQ(connected->all_clients(1).type(), CLIENT_TYPE_KEYPAD);

    keypad->closeWrites();
    const auto keypadEnd = keypad->waitForEnd();
    ASSERT_TRUE(keypadEnd);
    EXPECT_TRUE(keypadEnd->ok()) << keypadEnd->error_message();

    const auto disconnected = mac->nextUpdate();
    ASSERT_TRUE(disconnected);
    EXPECT_EQ(disconnected->type(), UPDATE_TYPE_CLIENT_DISCONNECTED);
    EXPECT_EQ(disconnected->client().hostname(), "phone");
    EXPECT_EQ(hostnames(*disconnected), (std::vector<std::string>{"mac"}));

    // A client that goes away without closing (cancelled call) counts as disconnected too.
    auto second = open(keypadToken, "tablet", {"mac", "tablet"});
    ASSERT_TRUE(mac->nextUpdate());
    second.reset();
    const auto gone = mac->nextUpdate();
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->type(), UPDATE_TYPE_CLIENT_DISCONNECTED);
    EXPECT_EQ(hostnames(*gone), (std::vector<std::string>{"mac"}));
}

TEST_F(StreamTest, MessagesReachTheAddressedClientWithTheSenderSet) {
    auto mac = open(macToken, "mac", {"mac"});
    auto keypad = open(keypadToken, "phone", {"mac", "phone"});
    ASSERT_TRUE(mac->nextUpdate());

    const std::string command = R"({"type":"keypress","key":"cmd+c"})";
    ASSERT_TRUE(keypad->send("mac", command, "1767139200000"));
    const auto received = mac->next();
    ASSERT_TRUE(received);
    ASSERT_TRUE(received->has_client_message());
    EXPECT_EQ(received->client_message().message_id(), "1767139200000");
    EXPECT_EQ(received->client_message().to_hostname(), "mac");
    EXPECT_EQ(received->client_message().from_hostname(), "phone");
    EXPECT_EQ(received->client_message().payload(), command);

    ASSERT_TRUE(mac->send("phone", R"({"success":true})", "1767139200000"));
    const auto reply = keypad->next();
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->has_client_message());
    EXPECT_EQ(reply->client_message().from_hostname(), "mac");
    EXPECT_EQ(reply->client_message().payload(), R"({"success":true})");
    EXPECT_EQ(reply->client_message().message_id(), "1767139200000");
}

TEST_F(StreamTest, HeartbeatIsAcceptedSilentlyAndUnknownHostnamesGetAnErrorText) {
    auto mac = open(macToken, "mac", {"mac"});
    ASSERT_TRUE(mac->send("", "heartbeat", "1"));
    ASSERT_TRUE(mac->send("nobody", "{}", "2"));
    // The heartbeat produced nothing: the next message is the error for "nobody".
    const auto error = mac->next();
    ASSERT_TRUE(error);
    ASSERT_TRUE(error->has_error());
    EXPECT_NE(error->error().find("nobody"), std::string::npos) << error->error();

    // The stream stays open and keeps routing.
    auto keypad = open(keypadToken, "phone", {"mac", "phone"});
    ASSERT_TRUE(mac->nextUpdate());
    ASSERT_TRUE(mac->send("phone", "after the error", "3"));
    const auto delivered = keypad->next();
    ASSERT_TRUE(delivered && delivered->has_client_message());
    EXPECT_EQ(delivered->client_message().payload(), "after the error");

    // An empty address that is not a heartbeat is an error, not silence.
    ASSERT_TRUE(mac->send("", "not a heartbeat", "4"));
    const auto empty = mac->next();
    ASSERT_TRUE(empty && empty->has_error());

    // A garbage address gets a short error text without its control characters.
    std::string garbage(10000, 'g');
    garbage[3] = '\n';
    garbage[5] = '\x01';
    ASSERT_TRUE(mac->send(garbage, "{}", "5"));
    const auto garbled = mac->next();
    ASSERT_TRUE(garbled && garbled->has_error());
    EXPECT_LT(garbled->error().size(), 200u) << garbled->error();
    EXPECT_EQ(garbled->error().find_first_of("\n\x01"), std::string::npos) << garbled->error();
    EXPECT_NE(garbled->error().find("ggg"), std::string::npos) << garbled->error();
    ASSERT_TRUE(mac->send("phone", "still routed", "6"));
    const auto still = keypad->next();
    ASSERT_TRUE(still && still->has_client_message());
    EXPECT_EQ(still->client_message().payload(), "still routed");
}

TEST_F(StreamTest, AnUnknownAddressCutShortInTheErrorTextStaysWholeCharacters) {
    auto mac = open(macToken, "mac", {"mac"});
    auto keypad = open(keypadToken, "phone", {"mac", "phone"});
    ASSERT_TRUE(mac->nextUpdate());
    // The error text keeps 80 bytes of the address; here a character straddles that mark.
    const struct {
        std::size_t ascii;
        std::string character;
    } cases[] = {{79, "\u00e9"}, {78, "\u20ac"}, {77, "\U0001F600"}, {80, "\u00e9"}};
    int id = 0;
    for (const auto& c : cases) {
        const std::string address = std::string(c.ascii, 'x') + c.character + "tail";
        ASSERT_TRUE(mac->send(address, "{}", std::to_string(++id)));
        const auto error = mac->next();
        ASSERT_TRUE(error && error->has_error())
            << "the stream broke on the error text for " << c.ascii << " + " << c.character;
        EXPECT_NE(error->error().find("\"" + std::string(c.ascii, 'x') + "..."), std::string::npos)
            << error->error();
    }
    ASSERT_TRUE(mac->send("phone", "still routed", "9"));
    const auto still = keypad->next();
    ASSERT_TRUE(still && still->has_client_message());
    EXPECT_EQ(still->client_message().payload(), "still routed");
}

TEST_F(StreamTest, ClientsOfOtherAccountsNeverSeeEachOther) {
    const std::string bobToken =
        relay.issueToken("bob@example.com", veltra::auth::CLIENT_TYPE_KEYPAD);
    auto ann = open(macToken, "mac", {"mac"});
    auto bob = open(bobToken, "bobs-phone", {"bobs-phone"});
    // Ann's mac gets no update about Bob, and cannot address him.
    ASSERT_TRUE(ann->send("bobs-phone", "hello", "1"));
    const auto error = ann->next();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->has_error()) << error->DebugString();
    // The same hostname in two accounts is two different clients.
    auto bobMac = open(relay.issueToken("bob@example.com", veltra::auth::CLIENT_TYPE_DESKHAND),
                       "mac", {"bobs-phone", "mac"});
    ASSERT_TRUE(bob->nextUpdate());
    ASSERT_TRUE(bob->send("mac", "to bob's mac", "2"));
    const auto delivered = bobMac->next();
    ASSERT_TRUE(delivered && delivered->has_client_message());
    EXPECT_EQ(delivered->client_message().payload(), "to bob's mac");
    EXPECT_TRUE(ann->openAndIdle());
}

TEST_F(StreamTest, OpeningChecksTokenAndHostname) {
    struct Case {
        const char* name;
        std::optional<std::string> token;
        std::optional<std::string> hostname;
        grpc::StatusCode code;
    };
    const std::vector<Case> cases = {
        {"no token", std::nullopt, "mac", grpc::StatusCode::UNAUTHENTICATED},
        {"unknown token", std::string("0123456789abcdef"), "mac",
         grpc::StatusCode::UNAUTHENTICATED},
        {"no hostname", macToken, std::nullopt, grpc::StatusCode::INVALID_ARGUMENT},
        {"empty hostname", macToken, std::string(), grpc::StatusCode::INVALID_ARGUMENT},
        {"hostname with a space", macToken, std::string("my mac"),
         grpc::StatusCode::INVALID_ARGUMENT},
        {"path in the hostname", macToken, std::string("../../etc/passwd"),
         grpc::StatusCode::INVALID_ARGUMENT},
        {"overlong hostname", macToken, std::string(300, 'a'), grpc::StatusCode::INVALID_ARGUMENT},
        {"leading dash", macToken, std::string("-mac"), grpc::StatusCode::INVALID_ARGUMENT},
    };
    for (const auto& c : cases) {
        StreamClient stream(channel, c.token, c.hostname);
        const auto end = stream.waitForEnd();
        ASSERT_TRUE(end) << c.name;
        EXPECT_EQ(end->error_code(), c.code) << c.name << ": " << end->error_message();
        EXPECT_FALSE(stream.next(std::chrono::milliseconds(1))) << c.name;
    }
    EXPECT_EQ(relay.openStreamCount(), 0);
}

TEST_F(StreamTest, TheLatestStreamOfAHostnameGetsItsMessagesAndAnEarlierOneFallsBack) {
    auto keypad = open(keypadToken, "phone", {"phone"});
    auto first = open(macToken, "mac", {"phone", "mac"});
    ASSERT_TRUE(keypad->nextUpdate());
    // A second stream with the same hostname (a reconnection before the relay noticed the old
    // connection die, or a call its client is replacing): listed once, and it gets the messages.
    auto second = open(macToken, "mac", {"phone", "mac"});
    const auto update = keypad->nextUpdate();
    ASSERT_TRUE(update);
    EXPECT_EQ(hostnames(*update), (std::vector<std::string>{"phone", "mac"}));
    ASSERT_TRUE(keypad->send("mac", "to the new one", "1"));
    const auto delivered = second->next();
    ASSERT_TRUE(delivered && delivered->has_client_message());
    EXPECT_EQ(delivered->client_message().payload(), "to the new one");
    EXPECT_EQ(relay.openStreamCount(), 3);

    // When the second goes, the first is still there: no disconnect, and it gets the messages.
    second->closeWrites();
    ASSERT_TRUE(second->waitForEnd());
    ASSERT_TRUE(keypad->send("mac", "to the old one", "2"));
    std::optional<veltra::messenger::InboundMessage> fallback;
    while ((fallback = first->next()) && fallback->has_client_update()) {
        // the update of the second's connect
    }
    ASSERT_TRUE(fallback && fallback->has_client_message());
    EXPECT_EQ(fallback->client_message().payload(), "to the old one");
    EXPECT_TRUE(keypad->openAndIdle()) << "no update while a stream of the hostname is open";
    EXPECT_TRUE(relay.waitForOpenStreams(2));
    EXPECT_EQ(relay.openStreamCount(), 2);

    first.reset();
    const auto gone = keypad->nextUpdate();
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->type(), UPDATE_TYPE_CLIENT_DISCONNECTED);
    EXPECT_EQ(hostnames(*gone), (std::vector<std::string>{"phone"}));
}

TEST_F(StreamTest, AStreamThatOpensLateDoesNotEndTheOthersOfItsHostname) {
    // A client replaces its first call before the relay has finished opening it, and the first
    // then opens after the second: the second, still wanted, must stay open.
    auto keypad = open(keypadToken, "phone", {"phone"});
    relay.delay("/veltra.messenger.MessengerService/Stream", std::chrono::milliseconds(300));
    auto older = std::make_unique<StreamClient>(channel, macToken, "mac");
    // Once the relay has taken the call in, with its delay, the next one opens at once.
    const auto admitted = [&] {
        const auto metadata = relay.lastMetadata("/veltra.messenger.MessengerService/Stream");
        return metadata && metadata->find("hostname")->second == "mac";
    };
    for (int i = 0; i < 800 && !admitted(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(admitted());
    relay.clearFaults();
    auto newer = open(macToken, "mac", {"phone", "mac"});
    const auto late = older->next();
    ASSERT_TRUE(late && late->has_client_update()) << "the late one opens";
    older.reset();
    // Routing falls back to the newer one once the late one has gone.
    ASSERT_TRUE(relay.waitForOpenStreams(2));
    ASSERT_EQ(relay.openStreamCount(), 2);
    ASSERT_TRUE(keypad->send("mac", "to the one still open", "1"));
    std::optional<veltra::messenger::InboundMessage> delivered;
    while ((delivered = newer->next()) && delivered->has_client_update()) {
    }
    ASSERT_TRUE(delivered && delivered->has_client_message()) << "the newer one is still open";
    EXPECT_EQ(delivered->client_message().payload(), "to the one still open");
}

TEST_F(StreamTest, SignOutEndsTheStreamsOfThatSession) {
    auto mac = open(macToken, "mac", {"mac"});
    auto keypad = open(keypadToken, "phone", {"mac", "phone"});
    RelayCalls calls(channel);
    ASSERT_TRUE(calls.signOut(macToken).ok());
    const auto end = mac->waitForEnd();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->error_code(), grpc::StatusCode::UNAUTHENTICATED);
    const auto update = keypad->nextUpdate();
    ASSERT_TRUE(update);
    EXPECT_EQ(update->type(), UPDATE_TYPE_CLIENT_DISCONNECTED);
    EXPECT_EQ(hostnames(*update), (std::vector<std::string>{"phone"}));
    StreamClient again(channel, macToken, "mac");
    const auto refused = again.waitForEnd();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->error_code(), grpc::StatusCode::UNAUTHENTICATED);
}

TEST_F(StreamTest, OversizedPayloadsGetAnErrorOrAStatusNeverACrash) {
    auto mac = open(macToken, "mac", {"mac"});
    auto keypad = open(keypadToken, "phone", {"mac", "phone"});
    ASSERT_TRUE(mac->nextUpdate());

    // Above the relay's payload limit but within gRPC's message limit: an error text.
    ASSERT_TRUE(keypad->send("mac", std::string(3 * 1024 * 1024 + 1, 'x'), "1"));
    const auto error = keypad->next();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->has_error()) << "expected an error text";
    // So is an overlong message identifier; nothing reaches the addressee.
    ASSERT_TRUE(keypad->send("mac", "{}", std::string(129, '7')));
    const auto idError = keypad->next();
    ASSERT_TRUE(idError);
    EXPECT_TRUE(idError->has_error()) << "expected an error text";
    // A payload of 1 MiB is relayed unchanged.
    const std::string big(1024 * 1024, 'y');
    ASSERT_TRUE(keypad->send("mac", big, "2"));
    const auto delivered = mac->next();
    ASSERT_TRUE(delivered && delivered->has_client_message());
    EXPECT_EQ(delivered->client_message().payload(), big);

    // Above gRPC's message limit: the stream fails with RESOURCE_EXHAUSTED.
    keypad->send("mac", std::string(5 * 1024 * 1024, 'z'), "3");
    const auto end = keypad->waitForEnd();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
    // The relay carries on.
    const auto update = mac->nextUpdate();
    ASSERT_TRUE(update);
    EXPECT_EQ(hostnames(*update), (std::vector<std::string>{"mac"}));
}

TEST_F(StreamTest, ClientsLeavingRightAfterOpeningLeaveNoTrace) {
    // Streams that half-close or are cancelled while the relay is still opening them: none may
    // stay listed.
    auto mac = open(macToken, "mac", {"mac"});
    for (int i = 0; i < 40; ++i) {
        StreamClient gone(channel, keypadToken, "phone-" + std::to_string(i));
        if (i % 2) {
            gone.closeWrites();
            gone.waitForEnd();
        }
    }
    // The relay ends with the mac alone, and tells the mac so.
    EXPECT_TRUE(relay.waitForOpenStreams(1));
    EXPECT_EQ(relay.openStreamCount(), 1);
    auto late = open(keypadToken, "late-phone", {"mac", "late-phone"});
    std::optional<veltra::messenger::ClientStateUpdate> last;
    while (auto update = mac->nextUpdate()) {
        last = update;
        if (hostnames(*update) == std::vector<std::string>{"mac", "late-phone"}) {
            break;
        }
    }
    ASSERT_TRUE(last);
    EXPECT_EQ(hostnames(*last), (std::vector<std::string>{"mac", "late-phone"}));
}

TEST_F(StreamTest, ManyClientsComingAndGoingAtOnceLeaveTheRelayConsistent) {
    // Several threads open streams, message each other and leave, some by closing, some by
    // cancelling, while the relay ends streams and pushes errors in between.
    constexpr int kThreads = 6;
    constexpr int kRounds = 8;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const std::string name = "client-" + std::to_string(t);
                StreamClient stream(channel, t % 2 ? macToken : keypadToken, name);
                if (!stream.next()) {
                    continue;
                }
                for (int peer = 0; peer < kThreads; ++peer) {
                    stream.send("client-" + std::to_string(peer), "round " + std::to_string(round));
                }
                if (round % 2) {
                    stream.closeWrites();
                    stream.waitForEnd();
                }
            }
        });
    }
    std::atomic<bool> done{false};
    std::thread noise([&] {
        for (int i = 0; !done; ++i) {
            relay.pushError("noise");
            if (i % 4 == 0) {
                relay.endStreams();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    for (auto& thread : threads) {
        thread.join();
    }
    done = true;
    noise.join();
    // Everything has gone; a new client sees only itself.
    EXPECT_TRUE(relay.waitForOpenStreams(0));
    EXPECT_EQ(relay.openStreamCount(), 0);
    auto mac = open(macToken, "mac", {"mac"});
    EXPECT_EQ(relay.openStreamCount(), 1);
}

}  // namespace
}  // namespace deskhand::testing
