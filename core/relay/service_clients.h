#pragma once

#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/async_stream.h>
#include <grpcpp/support/client_callback.h>
#include <grpcpp/support/status.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "auth.grpc.pb.h"
#include "core/platform/scheduler.h"
#include "core/platform/task.h"
#include "core/relay/auth_interceptor.h"
#include "core/relay/completion_thread.h"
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
            // On the completion thread: store the status, resume on the main loop.
            *status = std::move(s);
            postToMain([handle] { handle.resume(); });
        });
    }
    void await_resume() const noexcept {}

private:
    const Start* m_start;
    grpc::Status* m_status;
};

// The full path of a method of a generated service: "/veltra.auth.AuthService/SignIn".
template <class Service>
std::string methodPath(const char* method) {
    return std::string("/") + Service::service_full_name() + "/" + method;
}

// One unary call, carried on the wire exactly as a unary call but read as a stream, so that the
// number of response messages is checked: none fails with UNIMPLEMENTED "No responses
// received", a second one cancels the call and fails with UNIMPLEMENTED "More than one response
// received". (gRPC's own unary API reports a reply without a message as success and waits
// forever on a reply with two.) Its operations complete on the Relay completion thread; `done`
// is the last thing it calls, once every operation has completed, after which it touches
// nothing of itself.
template <class Request, class Response>
class UnaryCall final {
public:
    using Stream = grpc::ClientAsyncReaderWriter<Request, Response>;

    UnaryCall(grpc::ClientContext* context, Response* response, std::unique_ptr<Stream> stream)
        : m_context(context), m_response(response), m_stream(std::move(stream)) {}

    void start(const Request* request, std::function<void(grpc::Status)> done) {
        m_done = std::move(done);
        m_request = request;
        std::lock_guard lock(m_mutex);
        m_stream->StartCall(tag([this](bool ok) { started(ok); }));
    }

private:
    // Operations in flight are counted: the last completion after Finish ends the call.
    void* tag(std::function<void(bool)> next) {
        ++m_pending;
        return completion::tag([this, next = std::move(next)](bool ok) {
            std::unique_lock lock(m_mutex);
            next(ok);
            if (--m_pending == 0 && m_finished) {
                lock.unlock();
                end();
            }
        });
    }

    void started(bool ok) {
        if (!ok) {
            finish();
            return;
        }
        m_stream->Write(*m_request, grpc::WriteOptions().set_last_message(),
                        tag([](bool) {}));  // a failed write shows in the status
        m_stream->Read(&m_incoming, tag([this](bool ok) { read(ok); }));
    }

    void read(bool ok) {
        if (!ok) {
            finish();  // the reply has ended
            return;
        }
        if (++m_count == 1) {
            m_response->Swap(&m_incoming);
        } else {
            m_context->TryCancel();
        }
        m_stream->Read(&m_incoming, tag([this](bool ok) { read(ok); }));
    }

    void finish() {
        if (m_finishing)
            return;
        m_finishing = true;
        m_stream->Finish(&m_status, tag([this](bool) { m_finished = true; }));
    }

    void end() {
        grpc::Status result = m_status;
        if (m_count > 1)
            result =
                grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "More than one response received");
        else if (result.ok() && m_count == 0)
            result = grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "No responses received");
        auto done = std::move(m_done);
        done(std::move(result));
    }

    grpc::ClientContext* m_context;
    Response* m_response;
    std::unique_ptr<Stream> m_stream;
    const Request* m_request = nullptr;
    Response m_incoming;
    grpc::Status m_status;
    std::mutex m_mutex;  // the completions and start
    int m_pending = 0;
    int m_count = 0;
    bool m_finishing = false;
    bool m_finished = false;
    std::function<void(grpc::Status)> m_done;
};

// Unary calls started on this thread and not yet finished. A call waiting for a connection
// holds a timer of the program's clock until it ends; tests wait for none before they take
// their clock away.
inline int& openUnaryCalls() {
    static int count = 0;
    return count;
}

// One unary call: assembles the metadata, starts the call `method` (its full path) on the Relay
// channel, waits for its completion on the main loop, lets AuthInterceptor observe the result
// and returns it. Each call is an attempt of its own: the channel's connect back-off is reset
// first, and a call with a time limit waits for the channel to be ready within that limit
// (gRPC's wait-for-ready) instead of failing at once while a connection is being made. One
// that runs out of time before any connection was made fails as UNAVAILABLE: the Relay
// service was never reached, so its silence is no answer.
template <class Request, class Response>
Task<RpcResult<Response>> unaryCall(CallOptions defaults, CallOptions options, Request request,
                                    std::string method) {
    relayMainContext();  // made here, on the main thread, before any completion needs it
    struct Open {
        Open() { ++openUnaryCalls(); }
        ~Open() { --openUnaryCalls(); }
        Open(const Open&) = delete;
        Open& operator=(const Open&) = delete;
    } open;
    auto& interceptor = AuthInterceptor::instance();
    auto channel = RelayChannel::instance().channelForAttempt();
    if (!channel) {
        co_return RpcResult<Response>::failure(
            RpcError{rpccode::kUnavailable, std::string("The Relay channel is not configured")});
    }
    // Everything the call touches stays in this frame until its completion has resumed us.
    grpc::TemplatedGenericStub<Request, Response> stub(channel);
    grpc::ClientContext context;
    Response response;
    grpc::Status status;
    if (auto invalid = applyMetadata(context, interceptor.assemble(defaults, options))) {
        co_return RpcResult<Response>::failure(*invalid);
    }
    if (options.timeout) {
        context.set_wait_for_ready(true);
    }
    UnaryCall<Request, Response> call(&context, &response,
                                      stub.PrepareCall(&context, method, completion::queue()));
    const UnaryAwaiter::Start begin = [&](std::function<void(grpc::Status)> done) {
        call.start(&request, std::move(done));
    };
    // The time limit runs on the main loop like everything else: when it fires, the call is
    // cancelled, and its completion (which gRPC always delivers) resumes us. The timer is
    // stopped before this frame ends, so it never sees the context gone.
    bool timedOut = false;
    ScopedTimer limit;
    if (options.timeout) {
        Scheduler& scheduler = Scheduler::instance();
        grpc::ClientContext* cancel = &context;
        bool* expired = &timedOut;
        limit = ScopedTimer(scheduler, scheduler.singleShot(*options.timeout, [cancel, expired] {
            *expired = true;
            cancel->TryCancel();
        }));
    }
    co_await UnaryAwaiter(&begin, &status);
    limit.reset();
    if (timedOut && !status.ok() && channel->GetState(false) != GRPC_CHANNEL_READY) {
        co_return RpcResult<Response>::failure(RpcError{
            rpccode::kUnavailable, std::string("The Relay service could not be reached in time")});
    }
    if (timedOut && !status.ok()) {
        co_return RpcResult<Response>::failure(
            RpcError{rpccode::kDeadlineExceeded, std::string("Deadline Exceeded"), true});
    }
    auto result = status.ok() ? RpcResult<Response>::success(std::move(response))
                              : RpcResult<Response>::failure(errorFromStatus(status));
    if (options.observeUnauthenticated)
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
// calls; its owner hands the stream's final status to AuthInterceptor::observeStream.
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

    // The same call on the completion-queue API: assembles the metadata into context and
    // prepares the call on cq, not yet started (StartCall is the caller's). Null when the
    // channel is not configured or the metadata cannot be sent. Like every attempt, it resets the
    // channel's connect back-off first.
    using StreamCall = grpc::ClientAsyncReaderWriter<veltra::messenger::OutboundMessage,
                                                     veltra::messenger::InboundMessage>;
    std::unique_ptr<StreamCall> prepareStream(grpc::ClientContext* context,
                                              grpc::CompletionQueue* cq,
                                              const CallOptions& options = {});

private:
    CallOptions m_defaults;
};

}  // namespace deskhand
