#pragma once

// Generated gRPC clients of the Relay service, plus the keypad client's stream, for the relay's
// contract tests.
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth.grpc.pb.h"
#include "keypad.grpc.pb.h"
#include "messenger.grpc.pb.h"
#include "tools/keypad/keypad_session.h"

namespace deskhand::testing {

// A TLS channel to the relay with a connection of its own; empty roots mean gRPC's default
// trust (the fixture's CA).
using keypad::relayChannel;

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

// One MessengerService/Stream call driven synchronously: the keypad client's stream, under the
// names these tests wait by (next(limit) for the next message, closeWrites for the half-close).
class StreamClient : public keypad::KeypadStream {
public:
    using KeypadStream::KeypadStream;

    std::optional<veltra::messenger::InboundMessage> next(
        std::chrono::milliseconds limit = kPatience) {
        return nextMessage(limit);
    }
    bool send(const std::string& to, const std::string& payload, const std::string& id = "1") {
        return KeypadStream::send(to, payload, id);
    }
    void closeWrites() { close(); }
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
