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

// The relay's channel and the sign-in of a keypad client.
class KeypadSession {
public:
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

// One open stream: a reader thread queues events, the caller waits for them.
class KeypadStream {
public:
    struct Event {
        std::optional<veltra::messenger::InboundMessage> message;  // else the stream ended
        grpc::Status status;
    };

    KeypadStream(const std::shared_ptr<grpc::Channel>& channel, const std::string& token,
                 const std::string& hostname);
    ~KeypadStream();
    KeypadStream(const KeypadStream&) = delete;
    KeypadStream& operator=(const KeypadStream&) = delete;

    // The next event, or none when nothing arrived until the deadline.
    std::optional<Event> next(std::chrono::steady_clock::time_point deadline);
    bool send(const std::string& to, const std::string& payload, const std::string& messageId);
    void close();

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
    std::deque<Event> m_events;
    std::thread m_reader;
};

// Milliseconds since the Unix epoch as decimal text, never the same twice in one process.
std::string nextMessageId();

}  // namespace deskhand::keypad
