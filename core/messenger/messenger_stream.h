#pragma once

#include <grpcpp/client_context.h>
#include <grpcpp/support/client_callback.h>
#include <grpcpp/support/status.h>

#include <QObject>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "messenger.pb.h"

namespace deskhand {

// One `Stream` call of the messenger service on gRPC's callback API, and the only code of the
// messenger that runs on gRPC's threads.
//
// Threads. The reactions (OnReadDone, OnWriteDone, OnDone) run on gRPC threads; each of them
// only posts an event to `target` (queued invocation, so it runs on the main thread) or drains
// the write queue. Everything else (start, write, cancel and the handlers) runs on the main
// thread. A cancelled stream posts nothing more, and events it posted earlier are dropped when
// they arrive.
//
// Ownership. The object is held through shared pointers: by its owner, by every event in
// flight, and by itself from start() until OnDone, so gRPC never calls into a destroyed reactor
// and the ClientContext outlives the call.
//
// Reads and writes. One read is outstanding at all times; writes go through a queue with one
// write outstanding, drained from OnWriteDone. Because writes also start from the main thread
// (outside reactions), the stream takes a hold when it starts. The hold is released on the main
// thread only, either when the reads have ended or when the owner cancels, so a write started
// on the main thread never races with OnDone.
class MessengerStream final : public grpc::ClientBidiReactor<veltra::messenger::OutboundMessage,
                                                             veltra::messenger::InboundMessage>,
                              public std::enable_shared_from_this<MessengerStream> {
public:
    using MessageHandler = std::function<void(const veltra::messenger::InboundMessage&)>;
    using DoneHandler = std::function<void(const grpc::Status&)>;

    // target: a main-thread object on which events are queued; it must outlive the stream or
    // the stream must be cancelled first. onMessage runs for each response, onDone once for the
    // call's final status; neither runs after cancel().
    static std::shared_ptr<MessengerStream> create(QObject* target, MessageHandler onMessage,
                                                   DoneHandler onDone);
    ~MessengerStream() override;

    // The call's context; give it to the stub before start().
    grpc::ClientContext* context() { return &m_context; }

    // Once the stub has bound this reactor to the call: the first read, the hold, StartCall.
    void start();

    // Queues a message for writing. Dropped after cancel, once the reads have ended, or after
    // a write failed (the stream is then closing anyway).
    void write(veltra::messenger::OutboundMessage message);

    // Stops all events, cancels the call and releases the hold. Safe at any moment and more
    // than once; the object stays valid until its last shared pointer goes.
    void cancel();

    // How many stream objects exist in the process (diagnostics and tests: a cancelled or
    // finished stream disappears once gRPC has delivered OnDone).
    static int liveCount();

    // gRPC reactions (gRPC threads).
    void OnReadDone(bool ok) override;
    void OnWriteDone(bool ok) override;
    void OnDone(const grpc::Status& status) override;

private:
    MessengerStream(QObject* target, MessageHandler onMessage, DoneHandler onDone);
    void post(std::function<void()> fn);
    void releaseHold();  // main thread

    grpc::ClientContext m_context;
    veltra::messenger::InboundMessage m_incoming;  // buffer of the outstanding read

    // Main thread only.
    MessageHandler m_onMessage;
    DoneHandler m_onDone;
    bool m_started = false;
    bool m_cancelled = false;
    bool m_holding = false;

    // Shared with the gRPC threads.
    std::mutex m_mutex;
    QObject* m_target;                                       // null once cancelled
    std::deque<veltra::messenger::OutboundMessage> m_queue;  // front: the write in flight
    bool m_writing = false;
    bool m_writesClosed = false;

    std::shared_ptr<MessengerStream> m_self;  // set from start() until OnDone
    static std::atomic<int> s_live;
};

}  // namespace deskhand
