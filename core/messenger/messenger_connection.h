#pragma once

#include <grpcpp/client_context.h>
#include <grpcpp/support/client_callback.h>
#include <grpcpp/support/status.h>

#include <QObject>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/messenger/messenger_link.h"
#include "core/platform/broadcast.h"
#include "core/platform/scheduler.h"
#include "core/platform/system_events.h"
#include "messenger.pb.h"

namespace deskhand {

class MessengerServiceClient;
class MessengerStream;

// Keeps this machine on the Relay service's message stream while a user is signed in: opens
// `Stream`, counts the link as up at the first inbound message, learns the keypad's host name
// from client updates, hands keypad messages to `messages`, sends heartbeats and reconnects a
// bounded number of times after a failure. After the bounded attempts it keeps trying every
// 60 s, and it reconnects at once (restarting a stream that looks live) when the system reports
// the network reachable again or a wake from sleep. A stream refused for its token
// (UNAUTHENTICATED) is reported as an authentication failure and not tried again by itself.
//
// Everything runs on the main thread; stream events arrive there through MessengerStream.
// Change listeners run synchronously inside the step that announces the change. A listener may
// call dispose(), but must not destroy the connection (the owner destroys it later).
class MessengerConnection : public MessengerLink {
public:
    static constexpr std::chrono::seconds kHeartbeatPeriod{15};
    static constexpr const char* kHeartbeatPayload = "heartbeat";
    static constexpr int kMaxReconnectAttempts = 3;
    static constexpr std::chrono::seconds kReconnectDelayStep{2};
    static constexpr const char* kMaxAttemptsSuffix = " (Max reconnection attempts reached)";
    // After the attempts are used up, one more attempt this long after each give-up.
    static constexpr std::chrono::seconds kRetryAfterGiveUp{60};

    // events: where wakes and network changes come from; the program's SystemEvents when null.
    explicit MessengerConnection(Scheduler& scheduler = Scheduler::instance(),
                                 SystemEvents* events = nullptr);
    ~MessengerConnection() override;

    // Opens a stream unless the current one is proven live. Returns at once; the outcome
    // arrives later as state changes.
    void connect();
    // Resets the attempt counter, then connect().
    void retry();
    // Sends payload to the current keypad (or to destination, when given and not empty);
    // dropped silently while down or with no keypad. A destination that the relay's latest
    // client list does not name as a keypad is dropped, with a log line.
    void send(const std::string& payload, std::optional<std::string> messageId = std::nullopt,
              std::optional<std::string> destination = std::nullopt) override;
    // Stops timers and the stream, closes the broadcast streams and drops the listeners. After
    // it, nothing is announced and the other operations do nothing.
    void dispose();

    bool isConnected() const override { return m_isConnected; }
    std::optional<std::string> errorMessage() const { return m_errorMessage; }
    std::optional<std::string> keypadHostname() const override { return m_keypadHostname; }
    int attemptCount() const { return m_attempts; }
    bool isDisposed() const { return m_disposed; }
    // The attempts are used up; "Retry", a system event or the 60 s timer starts a new one.
    bool hasGivenUp() const { return m_gaveUp; }
    // The relay refused the stream's token; nothing reconnects by itself any more.
    bool isAuthenticationRejected() const { return m_authRejected; }

    Broadcast<veltra::messenger::Message>& messages() override { return m_messages; }
    Broadcast<std::string>& relayErrors() { return m_relayErrors; }

    // Runs the inbound step for one message as if the current stream had delivered it (tests
    // and fuzzing drive the step this way without a server).
    void receiveForTesting(const veltra::messenger::InboundMessage& message) { onInbound(message); }

    // The text form of a gRPC failure used in errorMessage, such as
    // "UNAVAILABLE (code 14): failed to connect to all addresses".
    static std::string statusText(const grpc::Status& status);
    // This machine's host name as the operating system reports it, read once per process.
    static const std::string& machineHostName();

private:
    void onInbound(const veltra::messenger::InboundMessage& message);
    void onStreamDone(const grpc::Status& status);
    void disconnect(const std::string& reason);
    void startHeartbeat();
    void heartbeatTick();
    void reconnectTimerFired();
    void retryTimerFired();
    void onSystemEvent(SystemEvent event);
    void dropStream();
    void enqueue(veltra::messenger::OutboundMessage message);
    std::string nextMessageId() const;
    // Announces a change; false when the connection was disposed or destroyed meanwhile.
    bool announce();

    Scheduler& m_scheduler;
    std::unique_ptr<MessengerServiceClient> m_stub;
    QObject m_context;  // stream events are queued on it

    bool m_isConnected = false;
    std::optional<std::string> m_errorMessage;
    std::optional<std::string> m_keypadHostname;
    // Every keypad of the relay's latest client list, in its order (m_keypadHostname is the
    // first); emptied whenever m_keypadHostname is.
    std::vector<std::string> m_keypads;
    int m_attempts = 0;
    bool m_disposed = false;
    bool m_gaveUp = false;
    bool m_authRejected = false;

    Broadcast<veltra::messenger::Message> m_messages;
    Broadcast<std::string> m_relayErrors;

    std::shared_ptr<MessengerStream> m_stream;  // the current call and its listener
    std::uint64_t m_streamGeneration = 0;       // identifies the current stream's events
    ScopedTimer m_heartbeat;
    ScopedTimer m_reconnect;
    ScopedTimer m_retryAfterGiveUp;
    BroadcastSubscription m_systemEvents;
};

}  // namespace deskhand
