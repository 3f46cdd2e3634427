#pragma once

#include <grpcpp/client_context.h>
#include <grpcpp/support/client_callback.h>
#include <grpcpp/support/status.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "auth.grpc.pb.h"
#include "core/platform/task.h"
#include "core/relay/auth_interceptor.h"
#include "core/relay/relay_channel.h"
#include "core/relay/rpc_result.h"
#include "keypad.grpc.pb.h"
#include "messenger.grpc.pb.h"

namespace deskhand {

namespace detail {

// The main-thread object that gRPC completions are posted to. Created on first use (on the
// main thread), alive until the process exits.
QObject* relayMainContext();

// Hands a function to the main event loop (thread-safe, queued on relayMainContext()).
void postToMain(std::function<void()> fn);

// The RpcError for a failed status (an empty message counts as absent).
RpcError errorFromStatus(const grpc::Status& status);

// Checks the assembled metadata and puts it on the context. Keys are lower-cased (gRPC
// metadata keys are case-insensitive and sent in lower case). Returns an error for a key or
// value gRPC cannot send.
std::optional<RpcError> applyMetadata(grpc::ClientContext& context,
                                      const std::map<std::string, std::string>& metadata);

// Suspends the coroutine until gRPC has called `done`, then resumes it on the main thread.
// Holds plain pointers only (g++ 12 mishandles co_await temporaries with non-trivial members).
class UnaryAwaiter {
public:
    using Start = std::function<void(std::function<void(grpc::Status)> done)>;
    UnaryAwaiter(const Start* start, grpc::Status* status) : m_start(start), m_status(status) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        grpc::Status* status = m_status;
        (*m_start)([status, handle](grpc::Status s) {
            // On a gRPC thread: store the status, resume on the main loop.
            *status = std::move(s);
            postToMain([handle] { handle.resume(); });
        });
    }
    void await_resume() const noexcept {}

private:
    const Start* m_start;
    grpc::Status* m_status;
};

// One unary call: assembles the metadata, starts the call on the Relay channel, waits for
// its completion on the main loop, lets AuthInterceptor observe the result and returns it.
// `start(asyncStub, context, request, response, done)` starts the generated callback method.
template <class Service, class Request, class Response, class StartFn>
Task<RpcResult<Response>> unaryCall(CallOptions defaults, CallOptions options, Request request,
                                    StartFn start) {
    relayMainContext();  // made here, on the main thread, before any completion needs it
    auto& interceptor = AuthInterceptor::instance();
    auto channel = RelayChannel::instance().channel();
    if (!channel) {
        co_return RpcResult<Response>::failure(
            RpcError{rpccode::kUnavailable, std::string("The Relay channel is not configured")});
    }
    // Everything the call touches stays in this frame until its completion has resumed us.
    auto stub = Service::NewStub(channel);
    grpc::ClientContext context;
    Response response;
    grpc::Status status;
    if (auto invalid = applyMetadata(context, interceptor.assemble(defaults, options))) {
        co_return RpcResult<Response>::failure(*invalid);
    }
    const UnaryAwaiter::Start begin = [&](std::function<void(grpc::Status)> done) {
        start(stub->async(), &context, &request, &response, std::move(done));
    };
    co_await UnaryAwaiter(&begin, &status);
    auto result = status.ok() ? RpcResult<Response>::success(std::move(response))
                              : RpcResult<Response>::failure(errorFromStatus(status));
    interceptor.observeUnary(result.ok() ? nullptr : &result.error());
    co_return result;
}

}  // namespace detail

// Client of veltra.auth.AuthService on the Relay channel. Constructing one opens nothing;
// every call takes the channel from RelayChannel when it starts. Results arrive on the main
// event loop.
class AuthServiceClient {
public:
    AuthServiceClient() = default;
    explicit AuthServiceClient(CallOptions defaults) : m_defaults(std::move(defaults)) {}

    Task<RpcResult<veltra::auth::RegisterResponse>> Register(
        const veltra::auth::RegisterRequest& request, CallOptions options = {});
    Task<RpcResult<veltra::auth::SignInResponse>> SignIn(const veltra::auth::SignInRequest& request,
                                                         CallOptions options = {});
    Task<RpcResult<veltra::auth::SignInVerifyResponse>> SignInVerify(
        const veltra::auth::SignInVerifyRequest& request, CallOptions options = {});
    Task<RpcResult<veltra::auth::SignOutResponse>> SignOut(
        const veltra::auth::SignOutRequest& request, CallOptions options = {});
    Task<RpcResult<veltra::auth::AuthedHumanResponse>> AuthedHuman(
        const veltra::auth::AuthedHumanRequest& request, CallOptions options = {});

private:
    CallOptions m_defaults;
};

// Client of veltra.keypad.KeypadService.
class KeypadServiceClient {
public:
    KeypadServiceClient() = default;
    explicit KeypadServiceClient(CallOptions defaults) : m_defaults(std::move(defaults)) {}

    Task<RpcResult<veltra::keypad::GetConfigResponse>> GetConfig(
        const veltra::keypad::GetConfigRequest& request, CallOptions options = {});
    Task<RpcResult<veltra::keypad::SaveConfigResponse>> SaveConfig(
        const veltra::keypad::SaveConfigRequest& request, CallOptions options = {});

private:
    CallOptions m_defaults;
};

// Client of veltra.messenger.MessengerService. The stream gets the same metadata as unary
// calls but no observer: its errors never reach AuthFailureNotices.
class MessengerServiceClient {
public:
    using StreamReactor = grpc::ClientBidiReactor<veltra::messenger::OutboundMessage,
                                                  veltra::messenger::InboundMessage>;

    MessengerServiceClient() = default;
    explicit MessengerServiceClient(CallOptions defaults) : m_defaults(std::move(defaults)) {}

    // Assembles the metadata into context and binds reactor to the Stream call; the caller
    // then calls StartCall() and so on. The reactor's reactions run on gRPC threads: the
    // reactor posts what it learns to the main thread (detail::postToMain or its own
    // context). Returns false (and binds nothing) when the channel is not configured or the
    // metadata cannot be sent.
    bool startStream(grpc::ClientContext* context, StreamReactor* reactor,
                     const CallOptions& options = {});

private:
    CallOptions m_defaults;
};

}  // namespace deskhand
