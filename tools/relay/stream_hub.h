#pragma once

#include <grpcpp/support/server_callback.h>
#include <grpcpp/support/status.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "messenger.grpc.pb.h"

namespace deskhand::relay {

class FaultPlan;
class StreamHub;

// Who is on the other end of one stream.
struct StreamIdentity {
    std::string accountId;
    std::string hostname;
    veltra::messenger::ClientType type = veltra::messenger::CLIENT_TYPE_UNSPECIFIED;
    std::string tokenHash;
    std::int64_t connectedAt = 0;  // milliseconds since the Unix epoch
};

// One open MessengerService/Stream call. It keeps itself alive until gRPC reports it done;
// everybody else holds it through shared pointers. Writes go through a queue with one write in
// flight; finishing waits until the queue is written. No lock is held while gRPC is called, so
// reactions that gRPC runs inline cannot deadlock.
class StreamSession : public grpc::ServerBidiReactor<veltra::messenger::OutboundMessage,
                                                     veltra::messenger::InboundMessage>,
                      public std::enable_shared_from_this<StreamSession> {
public:
    explicit StreamSession(StreamHub& hub);

    // Call once, right after construction: the session owns itself until OnDone.
    void keepAliveUntilDone();
    void setIdentity(StreamIdentity identity);
    const StreamIdentity& identity() const { return m_identity; }

    // Starts reading and joins the hub (the first client update follows).
    void open();
    // Appends to the write queue; false when the stream is finishing. Call flush() afterwards.
    bool push(veltra::messenger::InboundMessage message);
    void flush();
    // Finishes the stream with the status once the queued messages are written. Later calls
    // are ignored.
    void finish(const grpc::Status& status);
    // True once the stream has begun to finish (nothing more is queued for it).
    bool finishing();

    void OnReadDone(bool ok) override;
    void OnWriteDone(bool ok) override;
    void OnCancel() override;
    void OnDone() override;

private:
    StreamHub& m_hub;
    StreamIdentity m_identity;
    std::shared_ptr<StreamSession> m_self;
    veltra::messenger::OutboundMessage m_incoming;

    std::mutex m_mutex;
    std::deque<veltra::messenger::InboundMessage> m_queue;
    bool m_writing = false;
    bool m_finishRequested = false;
    bool m_finishCalled = false;
    grpc::Status m_finishStatus;
};

struct ConnectedClientInfo {
    std::string accountId;
    std::string hostname;
    veltra::messenger::ClientType type = veltra::messenger::CLIENT_TYPE_UNSPECIFIED;
};

// The open streams by account: client updates on every connect and disconnect, routing by
// hostname inside an account, and the stream faults of tests. Thread-safe.
class StreamHub {
public:
    static constexpr std::size_t kMaxStreamsPerAccount = 64;

    // Where what the streams read is recorded (tests); none by default.
    void setRecorder(FaultPlan* recorder) { m_recorder = recorder; }
    FaultPlan* recorder() const { return m_recorder; }

    // Adds the stream to its account. Several streams may share a hostname (a client that
    // replaces its own call, or reconnects before the relay has noticed that its old
    // connection died): the hostname is listed once, and messages go to its latest stream.
    void join(const std::shared_ptr<StreamSession>& session);
    void leave(StreamSession* session);
    void route(StreamSession& from, const veltra::messenger::OutboundMessage& message);

    void finishAll(const grpc::Status& status);
    // Finishes every stream and every one that joins later with the status (shutdown).
    void closeAll(const grpc::Status& status);
    void finishByToken(const std::string& tokenHash, const grpc::Status& status);
    void pushErrorToAll(const std::string& text);

    int openCount() const;
    // Waits until no stream is left in the hub, or until the deadline; true when none is left.
    bool waitUntilEmpty(std::chrono::steady_clock::time_point deadline) const;
    // Waits until at most `count` streams are left, or until the deadline; true when so.
    bool waitForOpenCount(int count, std::chrono::steady_clock::time_point deadline) const;
    std::vector<ConnectedClientInfo> clients() const;

private:
    using SessionList = std::vector<std::shared_ptr<StreamSession>>;
    int countLocked() const;  // with m_mutex held
    // Called with m_mutex held: queues a client update for every client of the account.
    void queueUpdate(const SessionList& list, veltra::messenger::UpdateType type,
                     const StreamIdentity& changed);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_left;
    std::map<std::string, SessionList> m_accounts;
    std::optional<grpc::Status> m_closed;
    FaultPlan* m_recorder = nullptr;
};

}  // namespace deskhand::relay
