#include "tests/messenger/keypad_peer.h"

#include <chrono>

namespace deskhand::testing {

KeypadPeer::KeypadPeer(const std::string& address, const std::string& token,
                       const std::string& hostname)
    : m_hostname(hostname), m_stream(keypad::relayChannel(address), token, hostname) {}

KeypadPeer::~KeypadPeer() {
    close();
}

void KeypadPeer::close() {
    m_stream.cancel();
}

void KeypadPeer::collect() const {
    while (!m_ended) {
        const auto event = m_stream.next(std::chrono::steady_clock::now());
        if (!event) {
            return;
        }
        if (!event->message) {
            m_ended = true;
            return;
        }
        ++m_inbound;
        if (event->message->has_client_message()) {
            m_messages.push_back(event->message->client_message());
        }
    }
}

bool KeypadPeer::send(const std::string& toHostname, const std::string& payload,
                      const std::string& messageId) {
    return m_stream.send(toHostname, payload, messageId);
}

std::vector<veltra::messenger::Message> KeypadPeer::messages() const {
    collect();
    return m_messages;
}

std::size_t KeypadPeer::messageCount() const {
    collect();
    return m_messages.size();
}

std::size_t KeypadPeer::inboundCount() const {
    collect();
    return m_inbound;
}

bool KeypadPeer::ended() const {
    collect();
    return m_ended;
}

}  // namespace deskhand::testing
