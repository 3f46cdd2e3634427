// The messenger connection's inbound step: any sequence of stream messages, with heartbeat
// ticks and sends in between.
//
// Input: a list of steps. Each step is one byte; when (byte & 3) is 0 a message follows as a
// 16-bit little-endian length and that many bytes of a serialized InboundMessage (bytes that
// do not parse are skipped, as gRPC would never deliver them); 1 moves the clock past a
// heartbeat; 2 sends a payload; 3 delivers what is queued on the event loop.
// Checked against a model: the link is up from the first message; the keypad is the first
// keypad of the latest client update; every client message and error reaches its stream once;
// a send goes out exactly while up with a keypad; each change is announced once; every log line
// is UTF-8.
#include <google/protobuf/stubs/logging.h>

#include <QCoreApplication>
#include <cstdint>
#include <optional>
#include <string>

#include "core/messenger/messenger_connection.h"
#include "core/platform/logs.h"
#include "core/platform/scheduler.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication application(*argc, *argv);
    // Bytes that are not a message are skipped; protobuf need not say so each time.
    google::protobuf::SetLogHandler(
        [](google::protobuf::LogLevel, const char*, int, const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace deskhand;
    using namespace deskhand::fuzz;
    using veltra::messenger::InboundMessage;

    consolelog::Capture console;
    ManualScheduler clock;
    MessengerConnection connection(clock);
    int announcements = 0;
    connection.addListener([&] { ++announcements; });
    int messagesSeen = 0;
    int errorsSeen = 0;
    auto messages = connection.messages().subscribe([&](const auto&) { ++messagesSeen; });
    auto errors = connection.relayErrors().subscribe([&](const auto&) { ++errorsSeen; });

    // The model.
    bool up = false;
    std::optional<std::string> keypad;
    int messagesSent = 0;
    int errorsSent = 0;
    int expectedAnnouncements = 0;

    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t step = data[i++];
        switch (step & 3) {
            case 0: {
                std::size_t length = 0;
                if (i + 2 <= size) {
                    length = data[i] | (std::size_t(data[i + 1]) << 8);
                    i += 2;
                }
                length = std::min(length, size - i);
                InboundMessage message;
                const bool parsed = message.ParseFromArray(data + i, static_cast<int>(length));
                i += length;
                if (!parsed) {
                    break;
                }
                connection.receiveForTesting(message);
                if (!up) {
                    up = true;
                    ++expectedAnnouncements;
                }
                if (message.has_client_update()) {
                    keypad.reset();
                    for (const auto& client : message.client_update().all_clients()) {
                        if (client.type() == veltra::messenger::CLIENT_TYPE_KEYPAD) {
                            keypad = client.hostname();
                            break;
                        }
                    }
                    ++expectedAnnouncements;
                } else if (message.has_error()) {
                    ++errorsSent;
                    ++expectedAnnouncements;
                } else if (message.has_client_message()) {
                    ++messagesSent;
                }
                break;
            }
            case 1:
                clock.advance(MessengerConnection::kHeartbeatPeriod);
                break;
            case 2: {
                const std::size_t before = console.lines().size();
                connection.send(R"({"success":true})", std::string("1"));
                const std::size_t written = console.lines().size() - before;
                fuzzCheck(
                    written == (up && keypad ? 1u : 0u) &&
                        (written == 0 || console.lines().back().starts_with("Sending message: ")),
                    "a send went out while down or without a keypad, or was lost");
                break;
            }
            default:
                QCoreApplication::sendPostedEvents();
                break;
        }
        fuzzCheck(connection.isConnected() == up, "the link state is wrong");
        fuzzCheck(connection.keypadHostname() == keypad, "the keypad is wrong",
                  keypad.value_or("(none)"));
        fuzzCheck(announcements == expectedAnnouncements, "a change was announced wrongly");
        if (up) {
            fuzzCheck(!connection.errorMessage() && connection.attemptCount() == 0,
                      "an up link holds an error");
        }
    }
    QCoreApplication::sendPostedEvents();
    fuzzCheck(messagesSeen == messagesSent, "a client message was lost or repeated");
    fuzzCheck(errorsSeen == errorsSent, "a relay error was lost or repeated");
    for (const auto& line : console.lines()) {
        fuzzCheck(isWellFormedUtf8(line), "a log line is not UTF-8", line);
    }
    connection.dispose();
    QCoreApplication::sendPostedEvents();
    return 0;
}
