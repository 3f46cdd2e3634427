#include "tests/messenger/keypad_peer.h"

namespace deskhand::testing {

using veltra::messenger::InboundMessage;
using veltra::messenger::MessengerService;
using veltra::messenger::OutboundMessage;

KeypadPeer::KeypadPeer(const std::string& address, const std::string& token,
                       const std::string& hostname)
    : m_hostname(hostname) {
    auto channel =
        grpc::CreateChannel(address, grpc::SslCredentials(grpc::SslCredentialsOptions{}));
    m_stub = MessengerService::NewStub(channel);
    m_context.AddMetadata("authorization", token);
    m_context.AddMetadata("hostname", hostname);
    m_stream = m_stub->Stream(&m_context);
    m_reader = std::thread([this] { readLoop(); });
}

KeypadPeer::~KeypadPeer() {
    close();
}

void KeypadPeer::close() {
    if (m_closed) {
        return;
    }
    m_closed = true;
    m_context.TryCancel();
    m_reader.join();
    m_stream->Finish();
}

void KeypadPeer::readLoop() {
    InboundMessage in;
    while (m_stream->Read(&in)) {
        std::lock_guard lock(m_mutex);
        ++m_inbound;
        if (in.has_client_message()) {
            m_messages.push_back(in.client_message());
        }
    }
    std::lock_guard lock(m_mutex);
    m_ended = true;
}

bool KeypadPeer::send(const std::string& toHostname, const std::string& payload,
                      const std::string& messageId) {
    if (m_closed) {
        return false;
    }
    OutboundMessage out;
    out.set_message_id(messageId);
    out.set_to_hostname(toHostname);
    out.set_payload(payload);
    return m_stream->Write(out);
}

std::vector<veltra::messenger::Message> KeypadPeer::messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
}

std::size_t KeypadPeer::messageCount() const {
    std::lock_guard lock(m_mutex);
    return m_messages.size();
}

std::size_t KeypadPeer::inboundCount() const {
    std::lock_guard lock(m_mutex);
    return m_inbound;
}

bool KeypadPeer::ended() const {
    std::lock_guard lock(m_mutex);
    return m_ended;
}

}  // namespace deskhand::testing
