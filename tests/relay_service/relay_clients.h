#pragma once

// Generated gRPC clients of the Relay service, plus a small synchronous stream client, for the
// relay's contract tests.
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "auth.grpc.pb.h"
#include "keypad.grpc.pb.h"
#include "messenger.grpc.pb.h"

namespace deskhand::testing {

// A TLS channel to the relay; empty roots mean gRPC's default trust (the fixture's CA).
inline std::shared_ptr<grpc::Channel> relayChannel(const std::string& address,
                                                   const std::string& rootsPem = {}) {
    grpc::SslCredentialsOptions options;
    options.pem_root_certs = rootsPem;
    grpc::ChannelArguments args;
    // A fresh connection per channel, so one test's channel never reuses another's.
    args.SetInt("grpc.use_local_subchannel_pool", 1);
    return grpc::CreateCustomChannel(address, grpc::SslCredentials(options), args);
}

inline void withToken(grpc::ClientContext& context, const std::string& token) {
    context.AddMetadata("authorization", token);
}

inline void withDeadline(grpc::ClientContext& context,
                         std::chrono::milliseconds d = std::chrono::seconds(20)) {
    context.set_deadline(std::chrono::system_clock::now() + d);
}

// Unary calls in one line each: the status, and the response through `out`.
class RelayCalls {
public:
    explicit RelayCalls(std::shared_ptr<grpc::Channel> channel)
        : m_auth(veltra::auth::AuthService::NewStub(channel)),
          m_keypad(veltra::keypad::KeypadService::NewStub(channel)) {}

    grpc::Status registerAccount(const std::string& email, const std::string& name = "Tester") {
        grpc::ClientContext context;
        withDeadline(context);
        veltra::auth::RegisterRequest request;
        request.set_email(email);
        request.set_display_name(name);
        veltra::auth::RegisterResponse response;
        return m_auth->Register(&context, request, &response);
    }

    grpc::Status signIn(const std::string& email,
                        veltra::auth::ClientType type = veltra::auth::CLIENT_TYPE_DESKHAND) {
        grpc::ClientContext context;
        withDeadline(context);
        veltra::auth::SignInRequest request;
        request.set_email(email);
        request.set_client_type(type);
        veltra::auth::SignInResponse response;
        return m_auth->SignIn(&context, request, &response);
    }

    grpc::Status verify(const std::string& email, const std::string& code,
                        veltra::auth::SignInVerifyResponse* out = nullptr) {
        grpc::ClientContext context;
        withDeadline(context);
        veltra::auth::SignInVerifyRequest request;
        request.set_email(email);
        request.set_code(code);
        veltra::auth::SignInVerifyResponse response;
        const grpc::Status status = m_auth->SignInVerify(&context, request, &response);
        if (out) {
            *out = response;
        }
        return status;
    }

    grpc::Status signOut(const std::string& token) {
        grpc::ClientContext context;
        withDeadline(context);
        withToken(context, token);
        veltra::auth::SignOutResponse response;
        return m_auth->SignOut(&context, {}, &response);
    }

    grpc::Status authedHuman(const std::string& token, veltra::auth::AuthedHuman* out = nullptr) {
        grpc::ClientContext context;
        withDeadline(context);
        withToken(context, token);
        veltra::auth::AuthedHumanResponse response;
        const grpc::Status status = m_auth->AuthedHuman(&context, {}, &response);
        if (out) {
            *out = response.authed_human();
        }
        return status;
    }

    grpc::Status getConfig(const std::string& token, std::string* yaml = nullptr) {
        grpc::ClientContext context;
        withDeadline(context);
        withToken(context, token);
        veltra::keypad::GetConfigResponse response;
        const grpc::Status status = m_keypad->GetConfig(&context, {}, &response);
        if (yaml) {
            *yaml = response.yaml_config();
        }
        return status;
    }

    grpc::Status saveConfig(const std::string& token, const std::string& yaml) {
        grpc::ClientContext context;
        withDeadline(context);
        withToken(context, token);
        veltra::keypad::SaveConfigRequest request;
        request.set_yaml_config(yaml);
        veltra::keypad::SaveConfigResponse response;
        return m_keypad->SaveConfig(&context, request, &response);
    }

private:
    std::unique_ptr<veltra::auth::AuthService::Stub> m_auth;
    std::unique_ptr<veltra::keypad::KeypadService::Stub> m_keypad;
};

// One MessengerService/Stream call driven synchronously: a reader thread queues what arrives;
// next() waits for it. The waits' limits only keep a broken test from hanging.
class StreamClient {
public:
    StreamClient(const std::shared_ptr<grpc::Channel>& channel,
                 const std::optional<std::string>& token,
                 const std::optional<std::string>& hostname)
        : m_stub(veltra::messenger::MessengerService::NewStub(channel)) {
        if (token) {
            m_context.AddMetadata("authorization", *token);
        }
        if (hostname) {
            m_context.AddMetadata("hostname", *hostname);
        }
        m_stream = m_stub->Stream(&m_context);
        m_reader = std::thread([this] { readLoop(); });
    }

    ~StreamClient() {
        m_context.TryCancel();
        m_reader.join();
    }

    StreamClient(const StreamClient&) = delete;
    StreamClient& operator=(const StreamClient&) = delete;

    // The next message, or none when the stream ended or nothing came within the limit.
    std::optional<veltra::messenger::InboundMessage> next(
        std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, limit, [&] { return !m_queue.empty() || m_ended; });
        if (m_queue.empty()) {
            return std::nullopt;
        }
        auto message = std::move(m_queue.front());
        m_queue.pop_front();
        return message;
    }

    // The next message that is a client update (skipping others), or none.
    std::optional<veltra::messenger::ClientStateUpdate> nextUpdate() {
        while (auto message = next()) {
            if (message->has_client_update()) {
                return message->client_update();
            }
        }
        return std::nullopt;
    }

    bool send(const std::string& to, const std::string& payload, const std::string& id = "1") {
        veltra::messenger::OutboundMessage message;
        message.set_message_id(id);
        message.set_to_hostname(to);
        message.set_payload(payload);
        std::lock_guard lock(m_writeMutex);
        return !m_writesDone && m_stream->Write(message);
    }

    void closeWrites() {
        std::lock_guard lock(m_writeMutex);
        if (!m_writesDone) {
            m_writesDone = true;
            m_stream->WritesDone();
        }
    }

    // Waits for the end of the stream and returns its status (none if it did not end).
    std::optional<grpc::Status> waitForEnd(
        std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, limit, [&] { return m_status.has_value(); })) {
            return std::nullopt;
        }
        return m_status;
    }

    // True when nothing is queued and the stream has not ended.
    bool openAndIdle() {
        std::lock_guard lock(m_mutex);
        return m_queue.empty() && !m_ended;
    }

    const grpc::ClientContext& context() const { return m_context; }

private:
    void readLoop() {
        veltra::messenger::InboundMessage message;
        while (m_stream->Read(&message)) {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(message);
            m_changed.notify_all();
        }
        {
            std::lock_guard lock(m_mutex);
            m_ended = true;
            m_changed.notify_all();
        }
        grpc::Status status;
        {
            std::lock_guard lock(m_writeMutex);
            m_writesDone = true;
            status = m_stream->Finish();
        }
        std::lock_guard lock(m_mutex);
        m_status = status;
        m_changed.notify_all();
    }

    std::unique_ptr<veltra::messenger::MessengerService::Stub> m_stub;
    grpc::ClientContext m_context;
    std::unique_ptr<grpc::ClientReaderWriter<veltra::messenger::OutboundMessage,
                                             veltra::messenger::InboundMessage>>
        m_stream;
    std::thread m_reader;
    std::mutex m_writeMutex;
    bool m_writesDone = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<veltra::messenger::InboundMessage> m_queue;
    bool m_ended = false;
    std::optional<grpc::Status> m_status;
};

// Hostnames of an update's allClients, in order.
inline std::vector<std::string> hostnames(const veltra::messenger::ClientStateUpdate& update) {
    std::vector<std::string> names;
    for (const auto& client : update.all_clients()) {
        names.push_back(client.hostname());
    }
    return names;
}

}  // namespace deskhand::testing
