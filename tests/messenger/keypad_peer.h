#pragma once

#include <grpcpp/grpcpp.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "messenger.grpc.pb.h"

namespace deskhand::testing {

// A keypad on the Relay service's message stream, built directly on the generated stub: it
// opens `Stream` with its own token and host name, collects everything the service delivers
// on a reader thread, and sends messages on request. Accessors are safe from the test thread.
class KeypadPeer {
public:
    KeypadPeer(const std::string& address, const std::string& token, const std::string& hostname);
    ~KeypadPeer();  // cancels the stream and joins the reader
    KeypadPeer(const KeypadPeer&) = delete;
    KeypadPeer& operator=(const KeypadPeer&) = delete;

    const std::string& hostname() const { return m_hostname; }

    // Sends one message on the stream; false once the stream is broken.
    bool send(const std::string& toHostname, const std::string& payload,
              const std::string& messageId = "1");

    // Client messages received so far, in order.
    std::vector<veltra::messenger::Message> messages() const;
    std::size_t messageCount() const;
    // Number of inbound messages of any kind, and whether the stream has ended.
    std::size_t inboundCount() const;
    bool ended() const;

    // Ends the stream now (the service then tells the account's other clients).
    void close();

private:
    void readLoop();

    std::string m_hostname;
    std::unique_ptr<veltra::messenger::MessengerService::Stub> m_stub;
    grpc::ClientContext m_context;
    std::unique_ptr<grpc::ClientReaderWriter<veltra::messenger::OutboundMessage,
                                             veltra::messenger::InboundMessage>>
        m_stream;
    std::thread m_reader;
    bool m_closed = false;  // test thread only

    mutable std::mutex m_mutex;
    std::vector<veltra::messenger::Message> m_messages;
    std::size_t m_inbound = 0;
    bool m_ended = false;
};

}  // namespace deskhand::testing
