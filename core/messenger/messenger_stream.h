#pragma once

#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/support/async_stream.h>
#include <grpcpp/support/status.h>

#include <QObject>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "messenger.grpc.pb.h"

namespace deskhand {

// One `Stream` call of the messenger service on gRPC's completion-queue API, and the only code
// of the messenger that runs off the main thread.
//
// Threads. The stream's operations complete on the Relay calls' completion thread
// (core/relay/completion_thread.h), which polls the connection itself: a message read from the
// socket is handed to the main thread directly (one queued invocation on `target`), and a write
// started on the main thread completes there without waking any other thread. The completions
// (start, read, write, finish) run on that thread (the stream thread here); each of them only
// posts an event to `target` or starts the next read or write. Everything else (start, write,
// cancel and the handlers) runs on the main thread. A cancelled stream posts nothing more, and
// events it posted earlier are dropped when they arrive.
//
// Ownership. The object is held through shared pointers: by its owner, by every event in
// flight, and by every operation gRPC has not completed yet, so the ClientContext and the call
// outlive every operation.
//
// Reads and writes. One read is outstanding at all times; writes go through a queue with one
// write outstanding, drained from the write completions. Once the reads have ended (or a write
// failed) the stream takes no more writes and asks for the call's final status.
class MessengerStream final : public std::enable_shared_from_this<MessengerStream> {
public:
    using MessageHandler = std::function<void(const veltra::messenger::InboundMessage&)>;
    using DoneHandler = std::function<void(const grpc::Status&)>;
    using Call = grpc::ClientAsyncReaderWriter<veltra::messenger::OutboundMessage,
                                               veltra::messenger::InboundMessage>;

    // target: a main-thread object on which events are queued; it must outlive the stream or
    // the stream must be cancelled first. onMessage runs for each response, onDone once for the
    // call's final status; neither runs after cancel().
    static std::shared_ptr<MessengerStream> create(QObject* target, MessageHandler onMessage,
                                                   DoneHandler onDone);
    ~MessengerStream();

    // The call's context and the queue to prepare the call on; give both to the stub, then
    // the prepared call to start().
    grpc::ClientContext* context() { return &m_context; }
    static grpc::CompletionQueue* completionQueue();

    // Starts the prepared call; the first read follows once it has started.
    void start(std::unique_ptr<Call> call);

    // Queues a message for writing. Dropped after cancel, once the reads have ended, or after
    // a write failed (the stream is then closing anyway).
    void write(veltra::messenger::OutboundMessage message);

    // Stops all events and cancels the call. Safe at any moment and more than once; the object
    // stays valid until its last shared pointer goes.
    void cancel();

    // How many stream objects exist in the process (diagnostics and tests: a cancelled or
    // finished stream disappears once gRPC has completed its last operation).
    static int liveCount();

private:
    enum class Op { Start, Read, Write, Finish };

    MessengerStream(QObject* target, MessageHandler onMessage, DoneHandler onDone);
    void post(std::function<void()> fn);
    void* tag(Op op);
    // Stream thread.
    void completed(Op op, bool ok);
    void startRead();
    void finish();  // under m_mutex

    grpc::ClientContext m_context;
    std::unique_ptr<Call> m_call;
    veltra::messenger::InboundMessage m_incoming;  // buffer of the outstanding read
    grpc::Status m_status;                         // filled by Finish

    // Main thread only.
    MessageHandler m_onMessage;
    DoneHandler m_onDone;
    bool m_cancelled = false;

    // Shared with the stream thread.
    std::mutex m_mutex;
    QObject* m_target;                                       // null once cancelled
    std::deque<veltra::messenger::OutboundMessage> m_queue;  // front: the write in flight
    bool m_callStarted = false;
    bool m_writing = false;
    bool m_writesClosed = false;
    bool m_finishing = false;

    static std::atomic<int> s_live;
};

}  // namespace deskhand
