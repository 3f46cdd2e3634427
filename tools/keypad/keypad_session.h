#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "auth.grpc.pb.h"
#include "messenger.grpc.pb.h"

namespace deskhand::keypad {

// A failure that ends keypad-sim with a message for the user.
struct SimError {
    std::string message;
};

struct SignInOptions {
    std::string email;
    std::string displayName = "Keypad Simulator";
    // The relay's mailbox directory (or its data directory); empty: ask on the terminal.
    std::string mailboxDir;
};

// A TLS channel to the relay with a connection of its own (never shared with another channel
// of the process); empty roots mean gRPC's default trust.
std::shared_ptr<grpc::Channel> relayChannel(const std::string& relay,
                                            const std::string& rootsPem = {});

// The relay's channel and the sign-in of a keypad client.
class KeypadSession {
public:
    // caFile: the PEM file of the relay's certificate authority; empty: gRPC's default trust.
    KeypadSession(const std::string& relay, const std::string& caFile);

    // Registers if needed, signs in as a keypad client and returns the token. Throws SimError.
    std::string signIn(const SignInOptions& options);

    std::shared_ptr<grpc::Channel> channel() const { return m_channel; }
    // A readable explanation of a failed call.
    std::string describe(const grpc::Status& status) const;

private:
    std::string readCode(const SignInOptions& options) const;
    std::string rejection(const std::string& step, const grpc::Status& status) const;

    std::string m_relay;
    std::shared_ptr<grpc::Channel> m_channel;
    std::unique_ptr<veltra::auth::AuthService::Stub> m_auth;
};

// One open MessengerService/Stream call of a keypad client: a reader thread queues what
// arrives, the caller waits for it. The waits' limits only keep a broken peer from hanging.
class KeypadStream {
public:
    struct Event {
        std::optional<veltra::messenger::InboundMessage> message;  // else the stream ended
        grpc::Status status;
    };
    static constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(20);

    // Without a token or a host name the call carries no such metadata.
    KeypadStream(const std::shared_ptr<grpc::Channel>& channel,
                 const std::optional<std::string>& token,
                 const std::optional<std::string>& hostname);
    ~KeypadStream();  // cancel()
    KeypadStream(const KeypadStream&) = delete;
    KeypadStream& operator=(const KeypadStream&) = delete;

    // The next message, or the end of the stream with its status once the call has finished;
    // none when neither came until the deadline.
    std::optional<Event> next(std::chrono::steady_clock::time_point deadline);
    // The next message, or none when the stream ended or nothing came within the limit.
    std::optional<veltra::messenger::InboundMessage> nextMessage(
        std::chrono::milliseconds limit = kPatience);
    // The next message that is a client update (skipping others), or none.
    std::optional<veltra::messenger::ClientStateUpdate> nextUpdate(
        std::chrono::milliseconds limit = kPatience);
    // Waits for the end of the stream and returns its status (none if it did not end).
    std::optional<grpc::Status> waitForEnd(std::chrono::milliseconds limit = kPatience);
    // True when nothing is queued and the stream has not ended.
    bool openAndIdle();

    // Sends one message; false once the stream's writes are closed or it is broken.
    bool send(const std::string& to, const std::string& payload, const std::string& messageId);
    // Half-closes the stream: no more writes, the relay may still send.
    void close();
    // Ends the call now and waits for the reader (the relay then tells the account's other
    // clients). Safe to call more than once.
    void cancel();

    const grpc::ClientContext& context() const { return m_context; }

private:
    void readLoop();

    std::unique_ptr<veltra::messenger::MessengerService::Stub> m_stub;
    grpc::ClientContext m_context;
    std::unique_ptr<grpc::ClientReaderWriter<veltra::messenger::OutboundMessage,
                                             veltra::messenger::InboundMessage>>
        m_stream;
    std::mutex m_writeMutex;
    bool m_writesClosed = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<veltra::messenger::InboundMessage> m_messages;
    bool m_readsDone = false;
    std::optional<grpc::Status> m_status;
    std::thread m_reader;
};

// Milliseconds since the Unix epoch as decimal text, never the same twice in one process.
std::string nextMessageId();

// Whether a payload is one of Deskhand's updates ("active_app_changed", "chrome_tabs_changed",
// "keypad_configuration_updated"). Deskhand makes an update's message identifier from its
// clock as a keypad makes a command's, so the two can meet: the reply to a command is the
// message with the command's identifier that is not an update.
bool isUpdatePayload(const std::string& payload);

}  // namespace deskhand::keypad
