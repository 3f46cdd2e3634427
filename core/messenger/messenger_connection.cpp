#include "core/messenger/messenger_connection.h"

#include <QSysInfo>
#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "core/messenger/messenger_stream.h"
#include "core/platform/logs.h"
#include "core/relay/auth_interceptor.h"
#include "core/relay/relay_channel.h"
#include "core/relay/relay_text.h"
#include "core/relay/service_clients.h"

namespace deskhand {

using veltra::messenger::InboundMessage;
using veltra::messenger::OutboundMessage;

namespace {

const char* statusCodeName(grpc::StatusCode code) {
    switch (code) {
        case grpc::StatusCode::OK:
            return "OK";
        case grpc::StatusCode::CANCELLED:
            return "CANCELLED";
        case grpc::StatusCode::UNKNOWN:
            return "UNKNOWN";
        case grpc::StatusCode::INVALID_ARGUMENT:
            return "INVALID_ARGUMENT";
        case grpc::StatusCode::DEADLINE_EXCEEDED:
            return "DEADLINE_EXCEEDED";
        case grpc::StatusCode::NOT_FOUND:
            return "NOT_FOUND";
        case grpc::StatusCode::ALREADY_EXISTS:
            return "ALREADY_EXISTS";
        case grpc::StatusCode::PERMISSION_DENIED:
            return "PERMISSION_DENIED";
        case grpc::StatusCode::RESOURCE_EXHAUSTED:
            return "RESOURCE_EXHAUSTED";
        case grpc::StatusCode::FAILED_PRECONDITION:
            return "FAILED_PRECONDITION";
        case grpc::StatusCode::ABORTED:
            return "ABORTED";
        case grpc::StatusCode::OUT_OF_RANGE:
            return "OUT_OF_RANGE";
        case grpc::StatusCode::UNIMPLEMENTED:
            return "UNIMPLEMENTED";
        case grpc::StatusCode::INTERNAL:
            return "INTERNAL";
        case grpc::StatusCode::UNAVAILABLE:
            return "UNAVAILABLE";
        case grpc::StatusCode::DATA_LOSS:
            return "DATA_LOSS";
        case grpc::StatusCode::UNAUTHENTICATED:
            return "UNAUTHENTICATED";
        default:
            return "UNKNOWN_CODE";
    }
}

}  // namespace

MessengerConnection::MessengerConnection(Scheduler& scheduler, SystemEvents* events)
    : m_scheduler(scheduler), m_stub(std::make_unique<MessengerServiceClient>()) {
    // The subscription dies with this object (or at dispose), so the listener never outlives it.
    m_systemEvents =
        (events ? *events : SystemEvents::instance()).events().subscribe([this](SystemEvent event) {
            onSystemEvent(event);
        });
}

MessengerConnection::~MessengerConnection() {
    dispose();
}

std::string MessengerConnection::statusText(const grpc::Status& status) {
    std::string text = std::string(statusCodeName(status.error_code())) + " (code " +
                       std::to_string(static_cast<int>(status.error_code())) + ")";
    if (!status.error_message().empty()) {
        text += ": " + status.error_message();
    }
    return text;
}

const std::string& MessengerConnection::machineHostName() {
    static const std::string name = QSysInfo::machineHostName().toStdString();
    return name;
}

bool MessengerConnection::announce() {
    if (m_disposed) {
        return false;
    }
    notifyListeners();
    // A listener may have disposed the connection; the caller then stops where it is.
    return !m_disposed;
}

void MessengerConnection::dropStream() {
    ++m_streamGeneration;
    if (m_stream) {
        m_stream->cancel();
        m_stream.reset();
    }
}

void MessengerConnection::connect() {
    if (m_disposed || m_isConnected) {
        return;
    }
    dropStream();
    m_keypadHostname.reset();
    m_keypads.clear();
    m_reconnect.reset();
    m_retryAfterGiveUp.reset();
    m_errorMessage.reset();
    m_gaveUp = false;
    m_authRejected = false;

    try {
        if (!RelayChannel::instance().isConfigured()) {
            throw std::runtime_error("The Relay channel is not configured");
        }
        // The relay layer adds "authorization" with the stored session token (none when no
        // token is stored); the stream itself names this machine.
        CallOptions options;
        options.metadata["hostname"] = machineHostName();

        // The handlers run on the main thread, only while this stream is the current one: a
        // cancelled stream delivers nothing, and the generation check keeps it that way even
        // for an event that was already on its way.
        const auto generation = ++m_streamGeneration;
        auto stream = MessengerStream::create(
            &m_context,
            [this, generation](const InboundMessage& message) {
                if (generation == m_streamGeneration) {
                    onInbound(message);
                }
            },
            [this, generation](const grpc::Status& status) {
                if (generation == m_streamGeneration) {
                    onStreamDone(status);
                }
            });
        auto call =
            m_stub->prepareStream(stream->context(), MessengerStream::completionQueue(), options);
        if (!call) {
            throw std::runtime_error("The stream's metadata cannot be sent");
        }
        // Prepared for this stream: start it at once, so the call is never left unstarted.
        m_stream = std::move(stream);
        m_stream->start(std::move(call));
        consolelog::write("gRPC stream initiated.");
    } catch (const std::exception& e) {
        dropStream();
        m_errorMessage = std::string("Failed to connect: ") + e.what();
        m_isConnected = false;
        announce();
    }
}

void MessengerConnection::retry() {
    if (m_disposed) {
        return;
    }
    m_attempts = 0;
    connect();
}

void MessengerConnection::onInbound(const InboundMessage& message) {
    consolelog::write("Received message: " + relayLogText(message));
    if (!m_isConnected) {
        m_isConnected = true;
        m_errorMessage.reset();
        m_attempts = 0;
        startHeartbeat();
        if (!announce()) {
            return;
        }
    }
    if (message.has_client_update()) {
        m_keypadHostname.reset();
        m_keypads.clear();
        for (const auto& client : message.client_update().all_clients()) {
            if (client.type() == veltra::messenger::CLIENT_TYPE_KEYPAD) {
                if (!m_keypadHostname) {
                    m_keypadHostname = client.hostname();
                }
                m_keypads.push_back(client.hostname());
            }
        }
        announce();
    } else if (message.has_error()) {
        m_relayErrors.publish(message.error());
        announce();
    } else if (message.has_client_message()) {
        consolelog::write("Client message: " + relayLogText(message.client_message()));
        m_messages.publish(message.client_message());
    }
}

void MessengerConnection::onStreamDone(const grpc::Status& status) {
    // The call is over; forget it before reacting, so a reconnect starts from a clean slate.
    m_stream.reset();
    if (!status.ok() && AuthInterceptor::instance().observeStream(status.error_code())) {
        // The relay refused the token: no attempt can succeed with it. The authentication
        // failure is published, and the owner follows it by signing the user out.
        if (m_disposed) {
            return;
        }
        m_authRejected = true;
        m_errorMessage = "Connection error: " + statusText(status);
        m_isConnected = false;
        m_keypadHostname.reset();
        m_keypads.clear();
        m_heartbeat.reset();
        announce();
        return;
    }
    if (status.ok()) {
        disconnect("Connection closed by server.");
    } else {
        disconnect("Connection error: " + statusText(status));
    }
}

void MessengerConnection::disconnect(const std::string& reason) {
    if (m_disposed) {
        return;
    }
    m_errorMessage = reason;
    m_isConnected = false;
    m_keypadHostname.reset();
    m_keypads.clear();
    m_heartbeat.reset();
    if (!announce()) {
        return;
    }
    if (m_attempts >= kMaxReconnectAttempts) {
        consolelog::write("Max reconnection attempts reached. Manual reconnection required.");
        m_errorMessage = reason + kMaxAttemptsSuffix;
        m_gaveUp = true;
        // Never dead for good: the text and "Retry" stay, and one more attempt follows later.
        m_retryAfterGiveUp = ScopedTimer(
            m_scheduler, m_scheduler.singleShot(
                             std::chrono::duration_cast<Scheduler::Duration>(kRetryAfterGiveUp),
                             [this] { retryTimerFired(); }));
        announce();
        return;
    }
    ++m_attempts;
    const auto delay = kReconnectDelayStep * m_attempts;
    consolelog::write("Attempting reconnection " + std::to_string(m_attempts) + "/" +
                      std::to_string(kMaxReconnectAttempts) + " in " +
                      std::to_string(delay.count()) + "s");
    // One failure runs this step once, so no earlier reconnect timer can still be pending; the
    // reset only keeps a stray one from outliving the connection.
    m_reconnect = ScopedTimer(
        m_scheduler, m_scheduler.singleShot(std::chrono::duration_cast<Scheduler::Duration>(delay),
                                            [this] { reconnectTimerFired(); }));
}

void MessengerConnection::reconnectTimerFired() {
    m_reconnect = ScopedTimer();  // it has fired; nothing to cancel
    if (m_disposed || m_isConnected) {
        return;
    }
    consolelog::write("Reconnecting to gRPC server...");
    connect();
}

void MessengerConnection::retryTimerFired() {
    m_retryAfterGiveUp = ScopedTimer();  // it has fired; nothing to cancel
    if (m_disposed || m_isConnected) {
        return;
    }
    consolelog::write("Reconnecting to gRPC server...");
    // The counter stays used up: a failure gives up again at once and waits another 60 s.
    connect();
}

void MessengerConnection::onSystemEvent(SystemEvent event) {
    if (m_disposed || m_authRejected) {
        return;
    }
    if (m_isConnected) {
        // The stream may be dead without a word (the relay answers heartbeats with nothing):
        // close it and open a new one, so no second stream stays open.
        consolelog::write(std::string("Restarting the gRPC stream: ") + describeSystemEvent(event));
        dropStream();
        m_isConnected = false;
        m_keypadHostname.reset();
        m_keypads.clear();
        m_heartbeat.reset();
        m_attempts = 0;
        if (!announce()) {
            return;
        }
        connect();
        return;
    }
    // Only a connection that waits for an attempt or has given up reconnects here; one that is
    // opening a stream, not started yet or failed to start is left as it is.
    if (!m_reconnect && !m_gaveUp) {
        return;
    }
    consolelog::write(std::string("Reconnecting to gRPC server now: ") +
                      describeSystemEvent(event));
    m_attempts = 0;
    connect();
}

void MessengerConnection::startHeartbeat() {
    m_heartbeat.reset();
    m_heartbeat = ScopedTimer(
        m_scheduler,
        m_scheduler.periodic(std::chrono::duration_cast<Scheduler::Duration>(kHeartbeatPeriod),
                             [this] { heartbeatTick(); }));
}

void MessengerConnection::heartbeatTick() {
    if (!m_isConnected) {
        return;
    }
    OutboundMessage heartbeat;
    heartbeat.set_message_id(nextMessageId());
    heartbeat.set_to_hostname("");
    heartbeat.set_payload(kHeartbeatPayload);
    enqueue(std::move(heartbeat));
}

std::string MessengerConnection::nextMessageId() const {
    return std::to_string(m_scheduler.nowMs());
}

void MessengerConnection::send(const std::string& payload, std::optional<std::string> messageId,
                               std::optional<std::string> destination) {
    if (m_disposed || !m_isConnected || !m_keypadHostname) {
        return;
    }
    const bool addressed = destination && !destination->empty();
    if (addressed &&
        std::find(m_keypads.begin(), m_keypads.end(), *destination) == m_keypads.end()) {
        // Whoever named itself as the sender is not a keypad of this account as far as the
        // relay knows: it gets no answer.
        consolelog::write("Dropping a message to " + *destination +
                          ": not a keypad the relay lists");
        return;
    }
    OutboundMessage message;
    message.set_message_id(messageId ? *messageId : nextMessageId());
    message.set_to_hostname(addressed ? *destination : *m_keypadHostname);
    message.set_payload(payload);
    consolelog::write("Sending message: " + relayLogText(message));
    enqueue(std::move(message));
}

void MessengerConnection::enqueue(OutboundMessage message) {
    // The outbound queue feeds the current stream; with no stream open the message is lost.
    if (m_stream) {
        m_stream->write(std::move(message));
    }
}

void MessengerConnection::dispose() {
    if (m_disposed) {
        return;
    }
    m_heartbeat.reset();
    m_reconnect.reset();
    m_retryAfterGiveUp.reset();
    m_systemEvents.cancel();
    dropStream();
    m_messages.close();
    m_relayErrors.close();
    m_disposed = true;
    removeAllListeners();
}

}  // namespace deskhand
