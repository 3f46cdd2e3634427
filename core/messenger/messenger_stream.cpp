#include "core/messenger/messenger_stream.h"

#include <QMetaObject>
#include <utility>

#include "core/relay/completion_thread.h"

namespace deskhand {

using veltra::messenger::InboundMessage;
using veltra::messenger::OutboundMessage;

std::atomic<int> MessengerStream::s_live{0};

std::shared_ptr<MessengerStream> MessengerStream::create(QObject* target, MessageHandler onMessage,
                                                         DoneHandler onDone) {
    return std::shared_ptr<MessengerStream>(
        new MessengerStream(target, std::move(onMessage), std::move(onDone)));
}

MessengerStream::MessengerStream(QObject* target, MessageHandler onMessage, DoneHandler onDone)
    : m_onMessage(std::move(onMessage)), m_onDone(std::move(onDone)), m_target(target) {
    ++s_live;
}

MessengerStream::~MessengerStream() {
    --s_live;
}

int MessengerStream::liveCount() {
    return s_live.load();
}

grpc::CompletionQueue* MessengerStream::completionQueue() {
    return completion::queue();
}

void* MessengerStream::tag(Op op) {
    // The operation keeps the stream alive until gRPC has completed it.
    return completion::tag([self = shared_from_this(), op](bool ok) { self->completed(op, ok); });
}

void MessengerStream::start(std::unique_ptr<Call> call) {
    std::lock_guard lock(m_mutex);
    if (m_call || m_cancelled || !call) {
        return;
    }
    m_call = std::move(call);
    m_call->StartCall(tag(Op::Start));
}

void MessengerStream::post(std::function<void()> fn) {
    std::lock_guard lock(m_mutex);
    if (m_target) {
        QMetaObject::invokeMethod(m_target, std::move(fn), Qt::QueuedConnection);
    }
}

void MessengerStream::write(OutboundMessage message) {
    if (m_cancelled) {
        return;
    }
    std::lock_guard lock(m_mutex);
    if (!m_call || m_writesClosed) {
        return;
    }
    // std::deque keeps references to its other elements valid across push_back.
    m_queue.push_back(std::move(message));
    if (m_writing || !m_callStarted) {
        return;  // the write completion (or the start) picks it up
    }
    m_writing = true;
    m_call->Write(m_queue.front(), tag(Op::Write));
}

void MessengerStream::startRead() {
    m_call->Read(&m_incoming, tag(Op::Read));
}

// Once, when the reads have ended: gRPC completes Finish after every other operation.
void MessengerStream::finish() {
    m_writesClosed = true;
    if (m_finishing) {
        return;
    }
    m_finishing = true;
    m_call->Finish(&m_status, tag(Op::Finish));
}

void MessengerStream::completed(Op op, bool ok) {
    switch (op) {
        case Op::Start: {
            std::lock_guard lock(m_mutex);
            if (!ok) {
                // The call never started; Finish reports why.
                finish();
                return;
            }
            m_callStarted = true;
            startRead();
            if (!m_writing && !m_queue.empty() && !m_writesClosed) {
                m_writing = true;
                m_call->Write(m_queue.front(), tag(Op::Write));
            }
            return;
        }
        case Op::Read: {
            if (!ok) {
                // No more responses: the call is finishing.
                std::lock_guard lock(m_mutex);
                finish();
                return;
            }
            auto self = shared_from_this();
            InboundMessage received = std::move(m_incoming);
            m_incoming.Clear();
            post([self, received = std::move(received)] {
                if (self->m_cancelled || !self->m_onMessage) {
                    return;
                }
                // A copy: the handler may cancel this stream, which drops m_onMessage.
                auto handler = self->m_onMessage;
                handler(received);
            });
            std::lock_guard lock(m_mutex);
            startRead();
            return;
        }
        case Op::Write: {
            std::lock_guard lock(m_mutex);
            if (!m_queue.empty()) {
                m_queue.pop_front();
            }
            if (!ok) {
                // The stream is broken; the reads end and Finish follows with the reason.
                m_writesClosed = true;
                m_queue.clear();
            }
            if (m_queue.empty() || m_writesClosed) {
                m_writing = false;
                return;
            }
            m_call->Write(m_queue.front(), tag(Op::Write));
            return;
        }
        case Op::Finish: {
            auto self = shared_from_this();
            const grpc::Status status = m_status;
            post([self, status] {
                if (self->m_cancelled || !self->m_onDone) {
                    return;
                }
                self->m_cancelled = true;  // nothing follows the final status
                auto handler = std::move(self->m_onDone);
                self->m_onDone = nullptr;
                self->m_onMessage = nullptr;
                handler(status);
            });
            return;
        }
    }
}

void MessengerStream::cancel() {
    if (m_cancelled) {
        return;
    }
    m_cancelled = true;
    {
        std::lock_guard lock(m_mutex);
        m_target = nullptr;
        m_writesClosed = true;
    }
    m_onMessage = nullptr;
    m_onDone = nullptr;
    m_context.TryCancel();
}

}  // namespace deskhand
