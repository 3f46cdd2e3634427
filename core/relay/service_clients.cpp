#include "core/relay/service_clients.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <algorithm>
#include <cctype>

#include "core/platform/logs.h"

namespace deskhand {

namespace detail {

QObject* relayMainContext() {
    // Deliberately never destroyed: completions may still be posted while the process exits.
    static QObject* context = [] {
        auto* object = new QObject();
        if (auto* app = QCoreApplication::instance(); app && object->thread() != app->thread())
            object->moveToThread(app->thread());
        return object;
    }();
    return context;
}

void postToMain(std::function<void()> fn) {
    QMetaObject::invokeMethod(relayMainContext(), std::move(fn), Qt::QueuedConnection);
}

RpcError errorFromStatus(const grpc::Status& status) {
    RpcError error{static_cast<int>(status.error_code()), std::nullopt};
    std::string message = status.error_message();
    if (!message.empty())
        error.message = std::move(message);
    return error;
}

namespace {
bool validKeyChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}
bool validValue(const std::string& value) {
    return std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}
}  // namespace

std::optional<RpcError> applyMetadata(grpc::ClientContext& context,
                                      const std::map<std::string, std::string>& metadata) {
    std::vector<std::pair<std::string, const std::string*>> entries;
    for (const auto& [rawKey, value] : metadata) {
        std::string key = rawKey;
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const bool binary = key.size() > 4 && key.ends_with("-bin");
        if (key.empty() || key.front() == ':' || !std::all_of(key.begin(), key.end(), validKeyChar))
            return RpcError{rpccode::kInternal, "Invalid metadata key: " + rawKey};
        // Values are never quoted in errors: "authorization" carries the session token.
        if (!binary && !validValue(value))
            return RpcError{rpccode::kInternal, "Invalid metadata value for key: " + key};
        entries.emplace_back(std::move(key), &value);
    }
    for (const auto& [key, value] : entries)
        context.AddMetadata(key, *value);
    return std::nullopt;
}

}  // namespace detail

using namespace veltra;

Task<RpcResult<auth::RegisterResponse>> AuthServiceClient::Register(
    const auth::RegisterRequest& request, CallOptions options) {
    return detail::unaryCall<auth::RegisterRequest, auth::RegisterResponse>(
        m_defaults, std::move(options), request, detail::methodPath<auth::AuthService>("Register"));
}

Task<RpcResult<auth::SignInResponse>> AuthServiceClient::SignIn(const auth::SignInRequest& request,
                                                                CallOptions options) {
    return detail::unaryCall<auth::SignInRequest, auth::SignInResponse>(
        m_defaults, std::move(options), request, detail::methodPath<auth::AuthService>("SignIn"));
}

Task<RpcResult<auth::SignInVerifyResponse>> AuthServiceClient::SignInVerify(
    const auth::SignInVerifyRequest& request, CallOptions options) {
    return detail::unaryCall<auth::SignInVerifyRequest, auth::SignInVerifyResponse>(
        m_defaults, std::move(options), request,
        detail::methodPath<auth::AuthService>("SignInVerify"));
}

Task<RpcResult<auth::SignOutResponse>> AuthServiceClient::SignOut(
    const auth::SignOutRequest& request, CallOptions options) {
    return detail::unaryCall<auth::SignOutRequest, auth::SignOutResponse>(
        m_defaults, std::move(options), request, detail::methodPath<auth::AuthService>("SignOut"));
}

Task<RpcResult<auth::AuthedHumanResponse>> AuthServiceClient::AuthedHuman(
    const auth::AuthedHumanRequest& request, CallOptions options) {
    return detail::unaryCall<auth::AuthedHumanRequest, auth::AuthedHumanResponse>(
        m_defaults, std::move(options), request,
        detail::methodPath<auth::AuthService>("AuthedHuman"));
}

Task<RpcResult<keypad::GetConfigResponse>> KeypadServiceClient::GetConfig(
    const keypad::GetConfigRequest& request, CallOptions options) {
    return detail::unaryCall<keypad::GetConfigRequest, keypad::GetConfigResponse>(
        m_defaults, std::move(options), request,
        detail::methodPath<keypad::KeypadService>("GetConfig"));
}

Task<RpcResult<keypad::SaveConfigResponse>> KeypadServiceClient::SaveConfig(
    const keypad::SaveConfigRequest& request, CallOptions options) {
    return detail::unaryCall<keypad::SaveConfigRequest, keypad::SaveConfigResponse>(
        m_defaults, std::move(options), request,
        detail::methodPath<keypad::KeypadService>("SaveConfig"));
}

bool MessengerServiceClient::startStream(grpc::ClientContext* context, StreamReactor* reactor,
                                         const CallOptions& options) {
    detail::relayMainContext();  // on the main thread, for the reactor's postToMain
    auto channel = RelayChannel::instance().channelForAttempt();
    if (!channel) {
        consolelog::write("The Relay channel is not configured; the stream cannot start");
        return false;
    }
    const auto metadata = AuthInterceptor::instance().assemble(m_defaults, options);
    if (auto invalid = detail::applyMetadata(*context, metadata)) {
        consolelog::write("The stream cannot start: " + invalid->message.value_or(""));
        return false;
    }
    auto stub = messenger::MessengerService::NewStub(channel);
    stub->async()->Stream(context, reactor);
    return true;
}

std::unique_ptr<MessengerServiceClient::StreamCall> MessengerServiceClient::prepareStream(
    grpc::ClientContext* context, grpc::CompletionQueue* cq, const CallOptions& options) {
    auto channel = RelayChannel::instance().channelForAttempt();
    if (!channel) {
        consolelog::write("The Relay channel is not configured; the stream cannot start");
        return nullptr;
    }
    const auto metadata = AuthInterceptor::instance().assemble(m_defaults, options);
    if (auto invalid = detail::applyMetadata(*context, metadata)) {
        consolelog::write("The stream cannot start: " + invalid->message.value_or(""));
        return nullptr;
    }
    return messenger::MessengerService::NewStub(channel)->PrepareAsyncStream(context, cq);
}

}  // namespace deskhand
