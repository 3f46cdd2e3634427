#include "core/messenger/messenger_stream.h"

#include <QMetaObject>
#include <utility>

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

void MessengerStream::start() {
    if (m_started || m_cancelled) {
        return;
    }
    m_started = true;
    m_self = shared_from_this();
    m_holding = true;
    AddHold();
    StartRead(&m_incoming);
    StartCall();
}

void MessengerStream::post(std::function<void()> fn) {
    std::lock_guard lock(m_mutex);
    if (m_target) {
        QMetaObject::invokeMethod(m_target, std::move(fn), Qt::QueuedConnection);
    }
}

void MessengerStream::write(OutboundMessage message) {
    if (!m_started || m_cancelled) {
        return;
    }
    const OutboundMessage* next = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (m_writesClosed) {
            return;
        }
        // std::deque keeps references to its other elements valid across push_back.
        m_queue.push_back(std::move(message));
        if (m_writing) {
            return;  // OnWriteDone picks it up
        }
        m_writing = true;
        next = &m_queue.front();
    }
    // The hold is still in place (it is only released on this thread), so the call is alive.
    StartWrite(next);
}

void MessengerStream::OnWriteDone(bool ok) {
    const OutboundMessage* next = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (!m_queue.empty()) {
            m_queue.pop_front();
        }
        if (!ok) {
            // The stream is broken; OnDone follows with the reason.
            m_writesClosed = true;
            m_queue.clear();
        }
        if (m_queue.empty()) {
            m_writing = false;
            return;
        }
        next = &m_queue.front();
    }
    StartWrite(next);
}

void MessengerStream::OnReadDone(bool ok) {
    auto self = shared_from_this();
    if (ok) {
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
        StartRead(&m_incoming);
        return;
    }
    // No more responses: the call is finishing. Stop taking writes and let OnDone come.
    post([self] { self->releaseHold(); });
}

void MessengerStream::OnDone(const grpc::Status& status) {
    auto self = std::move(m_self);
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
    // self goes out of scope here; the posted event (if any) keeps the object alive.
}

void MessengerStream::releaseHold() {
    {
        std::lock_guard lock(m_mutex);
        m_writesClosed = true;
    }
    if (m_holding) {
        m_holding = false;
        RemoveHold();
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
    }
    m_onMessage = nullptr;
    m_onDone = nullptr;
    if (m_started) {
        m_context.TryCancel();
        releaseHold();
    }
}

}  // namespace deskhand
