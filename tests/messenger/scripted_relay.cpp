#include "tests/messenger/scripted_relay.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/server_callback.h>

#include <deque>
#include <stdexcept>

namespace deskhand::testing {

using veltra::messenger::InboundMessage;
using veltra::messenger::MessengerService;
using veltra::messenger::OutboundMessage;

// One server-side stream. It owns itself until OnDone. Decisions are taken under m_mutex and
// gRPC is called after releasing it, so a reaction gRPC runs inline cannot deadlock.
class ScriptedRelay::Stream final : public grpc::ServerBidiReactor<OutboundMessage, InboundMessage>,
                                    public std::enable_shared_from_this<Stream> {
public:
    explicit Stream(grpc::CallbackServerContext* context) {
        for (const auto& [key, value] : context->client_metadata()) {
            m_metadata.emplace(std::string(key.data(), key.size()),
                               std::string(value.data(), value.size()));
        }
    }

    void begin() {
        m_self = shared_from_this();
        StartRead(&m_incoming);
    }

    void push(const InboundMessage& message) {
        const InboundMessage* next = nullptr;
        {
            std::lock_guard lock(m_mutex);
            if (m_finishing) {
                return;
            }
            m_queue.push_back(message);
            if (m_writing) {
                return;
            }
            m_writing = true;
            next = &m_queue.front();
        }
        StartWrite(next);
    }

    void finish(const grpc::Status& status) {
        {
            std::lock_guard lock(m_mutex);
            if (m_finishing) {
                return;
            }
            m_finishing = true;
            m_status = status;
            if (m_writing) {
                return;  // OnWriteDone finishes once the queue is written
            }
            m_finishCalled = true;
        }
        Finish(status);
    }

    void OnReadDone(bool ok) override {
        if (!ok) {
            return;  // the client half-closed or the call is over
        }
        {
            std::lock_guard lock(m_mutex);
            m_received.push_back(m_incoming);
        }
        StartRead(&m_incoming);
    }

    void OnWriteDone(bool ok) override {
        const InboundMessage* next = nullptr;
        bool finishNow = false;
        grpc::Status status;
        {
            std::lock_guard lock(m_mutex);
            m_queue.pop_front();
            if (!ok) {
                m_queue.clear();
            }
            if (!m_queue.empty()) {
                next = &m_queue.front();
            } else {
                m_writing = false;
                if (m_finishing && !m_finishCalled) {
                    m_finishCalled = true;
                    finishNow = true;
                    status = m_status;
                }
            }
        }
        if (next) {
            StartWrite(next);
        } else if (finishNow) {
            Finish(status);
        }
    }

    void OnCancel() override { finish(grpc::Status::CANCELLED); }

    void OnDone() override {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_self.reset();  // may destroy this object; nothing may follow
    }

    bool done() const {
        std::lock_guard lock(m_mutex);
        return m_done;
    }
    std::multimap<std::string, std::string> metadata() const { return m_metadata; }
    std::vector<OutboundMessage> received() const {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

private:
    std::multimap<std::string, std::string> m_metadata;  // written before begin()
    OutboundMessage m_incoming;                          // reactions only
    std::shared_ptr<Stream> m_self;

    mutable std::mutex m_mutex;
    std::vector<OutboundMessage> m_received;
    std::deque<InboundMessage> m_queue;  // front: the write in flight
    bool m_writing = false;
    bool m_finishing = false;
    bool m_finishCalled = false;
    bool m_done = false;
    grpc::Status m_status;
};

class ScriptedRelay::Service final : public MessengerService::CallbackService {
public:
    grpc::ServerBidiReactor<OutboundMessage, InboundMessage>* Stream(
        grpc::CallbackServerContext* context) override {
        auto stream = std::make_shared<ScriptedRelay::Stream>(context);
        {
            std::lock_guard lock(mutex);
            streams.push_back(stream);
        }
        stream->begin();
        return stream.get();
    }

    mutable std::mutex mutex;
    // Every stream ever opened; a finished one stays here (alive through this pointer) so
    // tests can read what it received.
    std::vector<std::shared_ptr<ScriptedRelay::Stream>> streams;
};

ScriptedRelay::ScriptedRelay(const std::string& certificate, const std::string& privateKey)
    : m_service(std::make_unique<Service>()) {
    grpc::SslServerCredentialsOptions tls;
    tls.pem_key_cert_pairs.push_back({privateKey, certificate});
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(tls), &m_port);
    builder.RegisterService(m_service.get());
    m_server = builder.BuildAndStart();
    if (!m_server || m_port == 0) {
        throw std::runtime_error("the scripted relay could not start");
    }
}

ScriptedRelay::~ScriptedRelay() {
    // Shutdown cancels the streams still open and waits for their handlers.
    m_server->Shutdown();
    m_server->Wait();
}

std::string ScriptedRelay::address() const {
    return "localhost:" + std::to_string(m_port);
}

std::shared_ptr<ScriptedRelay::Stream> ScriptedRelay::stream(int index) const {
    std::lock_guard lock(m_service->mutex);
    if (index < 0 || index >= static_cast<int>(m_service->streams.size())) {
        throw std::out_of_range("no stream " + std::to_string(index));
    }
    return m_service->streams[static_cast<std::size_t>(index)];
}

int ScriptedRelay::streamCount() const {
    std::lock_guard lock(m_service->mutex);
    return static_cast<int>(m_service->streams.size());
}

int ScriptedRelay::openStreams() const {
    std::lock_guard lock(m_service->mutex);
    int open = 0;
    for (const auto& s : m_service->streams) {
        open += s->done() ? 0 : 1;
    }
    return open;
}

std::multimap<std::string, std::string> ScriptedRelay::metadata(int index) const {
    return stream(index)->metadata();
}

int ScriptedRelay::findStream(const std::string& key, const std::string& value) const {
    std::lock_guard lock(m_service->mutex);
    for (int i = static_cast<int>(m_service->streams.size()) - 1; i >= 0; --i) {
        const auto metadata = m_service->streams[static_cast<std::size_t>(i)]->metadata();
        const auto [begin, end] = metadata.equal_range(key);
        for (auto it = begin; it != end; ++it) {
            if (it->second == value) {
                return i;
            }
        }
    }
    return -1;
}

std::vector<OutboundMessage> ScriptedRelay::received(int index) const {
    return stream(index)->received();
}

void ScriptedRelay::push(int index, const InboundMessage& message) {
    stream(index)->push(message);
}

void ScriptedRelay::finish(int index, const grpc::Status& status) {
    stream(index)->finish(status);
}

}  // namespace deskhand::testing
