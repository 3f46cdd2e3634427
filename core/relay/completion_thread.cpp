/*
 * Runs the callbacks of finished gRPC operations on one detached thread: callers start an
 * operation with queue() and a tag(), and the loop gets that tag back, runs it and frees it.
 */
#include "core/relay/completion_thread.h"

#include <memory>
#include <thread>

namespace deskhand::completion {

namespace {

class Thread {
public:
    static Thread& instance() {
        // Never destroyed: see the header.
        static Thread* const thread = new Thread;
        return *thread;
    }
    grpc::CompletionQueue* queue() { return &m_queue; }

private:
    Thread() {
        std::thread([this] { run(); }).detach();
    }
    void run() {
        void* raw = nullptr;
        bool ok = false;
        while (m_queue.Next(&raw, &ok)) {
            // Takes over the allocation made by tag(), so only pointers from tag() may go on this
            // queue. A slow callback delays those behind it.
            const std::unique_ptr<std::function<void(bool)>> done(
                static_cast<std::function<void(bool)>*>(raw));
            (*done)(ok);
        }
    }
    grpc::CompletionQueue m_queue;
};

}  // namespace

grpc::CompletionQueue* queue() {
    return Thread::instance().queue();
}

void* tag(std::function<void(bool ok)> done) {
    return new std::function<void(bool)>(std::move(done));
}

}  // namespace deskhand::completion
