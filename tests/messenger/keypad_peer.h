#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "messenger.grpc.pb.h"
#include "tools/keypad/keypad_session.h"

namespace deskhand::testing {

// A keypad on the Relay service's message stream (the keypad client's stream with its own token
// and host name) that keeps a record of what the service delivered, for tests that poll it from
// the test thread while the event loop runs.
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
    // Moves what the stream has queued into the record.
    void collect() const;

    std::string m_hostname;
    mutable keypad::KeypadStream m_stream;
    mutable std::vector<veltra::messenger::Message> m_messages;
    mutable std::size_t m_inbound = 0;
    mutable bool m_ended = false;
};

}  // namespace deskhand::testing
