/*
 * Declares the relay's three gRPC services and the environment they share. The services keep no
 * state of their own beyond a reference to one RelayEnvironment, so sessions, codes and
 * configurations live in its store and open streams in its hub. They use gRPC's callback
 * interface, in which a method returns a reactor and the answer may follow later from another
 * thread.
 */
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "auth.grpc.pb.h"
#include "keypad.grpc.pb.h"
#include "messenger.grpc.pb.h"
#include "tools/relay/fault_plan.h"
#include "tools/relay/relay_store.h"
#include "tools/relay/stream_hub.h"
#include "tools/relay/task_timer.h"

namespace deskhand::relay {

// A verification code is valid this long.
inline constexpr std::chrono::minutes kCodeLifetime{10};

// What the three services share. Everything outlives the gRPC server that calls them.
struct RelayEnvironment {
    // The four pointers are borrowed, not owned. The handlers use them without a null test, so
    // they must be set before the first call arrives.
    RelayStore* store = nullptr;
    FaultPlan* faults = nullptr;
    StreamHub* hub = nullptr;
    TaskTimer* timer = nullptr;
    std::filesystem::path mailboxDir;
    // May be left empty; the handlers test it before each use.
    std::function<void(const std::string&)> log;  // console lines
    // Has to be set: Stream calls it without a test, and an empty std::function would throw there
    // and end the stream with INTERNAL.
    std::function<std::chrono::system_clock::time_point()> clock;
};

// Writes the code to mailboxDir/<address> (one line) and the console. The address must be a
// normalized one (validation.h), which is safe as a file name.
void mailCode(const RelayEnvironment& env, const std::string& email, const std::string& code);

// Register, SignIn and SignInVerify work without a session but refuse a token that is no longer
// valid. SignOut and AuthedHuman require one.
class AuthServiceImpl final : public veltra::auth::AuthService::CallbackService {
public:
    // Keeps a reference, so later changes to the environment are seen by the service and the
    // object must not be a temporary.
    explicit AuthServiceImpl(RelayEnvironment& env) : m_env(env) {}

    grpc::ServerUnaryReactor* Register(grpc::CallbackServerContext* context,
                                       const veltra::auth::RegisterRequest* request,
                                       veltra::auth::RegisterResponse* response) override;
    grpc::ServerUnaryReactor* SignIn(grpc::CallbackServerContext* context,
                                     const veltra::auth::SignInRequest* request,
                                     veltra::auth::SignInResponse* response) override;
    grpc::ServerUnaryReactor* SignInVerify(grpc::CallbackServerContext* context,
                                           const veltra::auth::SignInVerifyRequest* request,
                                           veltra::auth::SignInVerifyResponse* response) override;
    grpc::ServerUnaryReactor* SignOut(grpc::CallbackServerContext* context,
                                      const veltra::auth::SignOutRequest* request,
                                      veltra::auth::SignOutResponse* response) override;
    grpc::ServerUnaryReactor* AuthedHuman(grpc::CallbackServerContext* context,
                                          const veltra::auth::AuthedHumanRequest* request,
                                          veltra::auth::AuthedHumanResponse* response) override;

private:
    RelayEnvironment& m_env;
};

// Both calls need a session and work on the one configuration text of the caller's account.
class KeypadServiceImpl final : public veltra::keypad::KeypadService::CallbackService {
public:
    explicit KeypadServiceImpl(RelayEnvironment& env) : m_env(env) {}

    grpc::ServerUnaryReactor* GetConfig(grpc::CallbackServerContext* context,
                                        const veltra::keypad::GetConfigRequest* request,
                                        veltra::keypad::GetConfigResponse* response) override;
    grpc::ServerUnaryReactor* SaveConfig(grpc::CallbackServerContext* context,
                                         const veltra::keypad::SaveConfigRequest* request,
                                         veltra::keypad::SaveConfigResponse* response) override;

private:
    RelayEnvironment& m_env;
};

class MessengerServiceImpl final : public veltra::messenger::MessengerService::CallbackService {
public:
    explicit MessengerServiceImpl(RelayEnvironment& env) : m_env(env) {}

    // The client writes OutboundMessage and reads InboundMessage: the names take the client's
    // point of view, so this server reads the first and writes the second.
    grpc::ServerBidiReactor<veltra::messenger::OutboundMessage, veltra::messenger::InboundMessage>*
    Stream(grpc::CallbackServerContext* context) override;

private:
    RelayEnvironment& m_env;
};

}  // namespace deskhand::relay
