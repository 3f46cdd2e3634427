#include "tools/keypad/keypad_session.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace deskhand::keypad {
namespace {

constexpr auto kCallTimeout = std::chrono::seconds(15);

void withDeadline(grpc::ClientContext& context) {
    context.set_deadline(std::chrono::system_clock::now() + kCallTimeout);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw SimError{"cannot read the CA certificate " + path};
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string normalizedAddress(std::string email) {
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    email.erase(email.begin(), std::find_if(email.begin(), email.end(), notSpace));
    email.erase(std::find_if(email.rbegin(), email.rend(), notSpace).base(), email.end());
    std::transform(email.begin(), email.end(), email.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return email;
}

}  // namespace

std::shared_ptr<grpc::Channel> relayChannel(const std::string& relay, const std::string& rootsPem) {
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = rootsPem;
    grpc::ChannelArguments args;
    args.SetInt("grpc.use_local_subchannel_pool", 1);
    return grpc::CreateCustomChannel(relay, grpc::SslCredentials(tls), args);
}

KeypadSession::KeypadSession(const std::string& relay, const std::string& caFile) : m_relay(relay) {
    grpc::SslCredentialsOptions tls;
    if (!caFile.empty()) {
        tls.pem_root_certs = readFile(caFile);
        if (tls.pem_root_certs.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
            throw SimError{caFile + " holds no PEM certificate"};
        }
    }
    m_channel = relayChannel(relay, tls.pem_root_certs);
    m_auth = veltra::auth::AuthService::NewStub(m_channel);
}

std::string KeypadSession::describe(const grpc::Status& status) const {
    const std::string& message = status.error_message();
    std::string lower = message;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (status.error_code() == grpc::StatusCode::UNAVAILABLE) {
        if (lower.find("certificate") != std::string::npos ||
            lower.find("handshake") != std::string::npos ||
            lower.find("ssl") != std::string::npos) {
            return "the relay at " + m_relay +
                   " presented a certificate that is not trusted (check --ca): " + message;
        }
        return "cannot reach the relay at " + m_relay + " (is it running?): " + message;
    }
    if (status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED &&
        message == "Deadline Exceeded") {
        return "the relay at " + m_relay + " did not answer in time";
    }
    return message + " (status " + std::to_string(status.error_code()) + ")";
}

std::string KeypadSession::rejection(const std::string& step, const grpc::Status& status) const {
    // A relay that cannot be reached did not reject anything.
    if (status.error_code() == grpc::StatusCode::UNAVAILABLE) {
        return describe(status);
    }
    return step + " rejected: " + describe(status);
}

std::string KeypadSession::readCode(const SignInOptions& options) const {
    if (options.mailboxDir.empty()) {
        std::cerr << "A code was sent to " << options.email << ". Enter the code: " << std::flush;
        std::string line;
        if (!std::getline(std::cin, line)) {
            throw SimError{"no code was entered"};
        }
        return line;
    }
    namespace fs = std::filesystem;
    fs::path dir = options.mailboxDir;
    if (fs::is_directory(dir / "mailbox")) {
        dir /= "mailbox";
    }
    const std::string address = normalizedAddress(options.email);
    if (address.find('/') != std::string::npos || address.empty() || address.front() == '.') {
        throw SimError{"unusable e-mail address " + options.email};
    }
    std::ifstream in(dir / address);
    std::string line;
    if (!in || !std::getline(in, line) || line.empty()) {
        throw SimError{"no code in the mailbox " + (dir / address).string()};
    }
    return line;
}

std::string KeypadSession::signIn(const SignInOptions& options) {
    const auto requestCode = [&] {
        grpc::ClientContext context;
        withDeadline(context);
        veltra::auth::SignInRequest request;
        request.set_email(options.email);
        request.set_client_type(veltra::auth::CLIENT_TYPE_KEYPAD);
        veltra::auth::SignInResponse response;
        return m_auth->SignIn(&context, request, &response);
    };
    grpc::Status status = requestCode();
    if (status.error_code() == grpc::StatusCode::NOT_FOUND) {
        grpc::ClientContext context;
        withDeadline(context);
        veltra::auth::RegisterRequest request;
        request.set_email(options.email);
        request.set_display_name(options.displayName);
        veltra::auth::RegisterResponse response;
        const grpc::Status registered = m_auth->Register(&context, request, &response);
        if (!registered.ok() && registered.error_code() != grpc::StatusCode::ALREADY_EXISTS) {
            throw SimError{rejection("registration", registered)};
        }
        std::cerr << "keypad-sim: registered " << options.email << "\n";
        status = requestCode();
    }
    if (!status.ok()) {
        throw SimError{rejection("sign-in", status)};
    }
    const std::string code = readCode(options);

    grpc::ClientContext context;
    withDeadline(context);
    veltra::auth::SignInVerifyRequest request;
    request.set_email(options.email);
    request.set_code(code);
    veltra::auth::SignInVerifyResponse response;
    status = m_auth->SignInVerify(&context, request, &response);
    if (!status.ok()) {
        throw SimError{rejection("sign-in", status)};
    }
    return response.token();
}

// ---- KeypadStream ----

KeypadStream::KeypadStream(const std::shared_ptr<grpc::Channel>& channel,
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

KeypadStream::~KeypadStream() {
    cancel();
}

void KeypadStream::cancel() {
    if (m_reader.joinable()) {
        m_context.TryCancel();
        m_reader.join();
    }
}

void KeypadStream::readLoop() {
    veltra::messenger::InboundMessage message;
    while (m_stream->Read(&message)) {
        std::lock_guard lock(m_mutex);
        m_messages.push_back(message);
        m_changed.notify_all();
    }
    {
        std::lock_guard lock(m_mutex);
        m_readsDone = true;
        m_changed.notify_all();
    }
    grpc::Status status;
    {
        std::lock_guard lock(m_writeMutex);
        m_writesClosed = true;
        status = m_stream->Finish();
    }
    std::lock_guard lock(m_mutex);
    m_status = status;
    m_changed.notify_all();
}

std::optional<KeypadStream::Event> KeypadStream::next(
    std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_until(lock, deadline,
                              [&] { return !m_messages.empty() || m_status.has_value(); })) {
        return std::nullopt;
    }
    if (m_messages.empty()) {
        return Event{std::nullopt, *m_status};
    }
    Event event{std::move(m_messages.front()), grpc::Status::OK};
    m_messages.pop_front();
    return event;
}

std::optional<veltra::messenger::InboundMessage> KeypadStream::nextMessage(
    std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, limit, [&] { return !m_messages.empty() || m_readsDone; });
    if (m_messages.empty()) {
        return std::nullopt;
    }
    auto message = std::move(m_messages.front());
    m_messages.pop_front();
    return message;
}

std::optional<veltra::messenger::ClientStateUpdate> KeypadStream::nextUpdate(
    std::chrono::milliseconds limit) {
    while (auto message = nextMessage(limit)) {
        if (message->has_client_update()) {
            return message->client_update();
        }
    }
    return std::nullopt;
}

std::optional<grpc::Status> KeypadStream::waitForEnd(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, limit, [&] { return m_status.has_value(); })) {
        return std::nullopt;
    }
    return m_status;
}

bool KeypadStream::openAndIdle() {
    std::lock_guard lock(m_mutex);
    return m_messages.empty() && !m_readsDone;
}

bool KeypadStream::send(const std::string& to, const std::string& payload,
                        const std::string& messageId) {
    veltra::messenger::OutboundMessage message;
    message.set_message_id(messageId);
    message.set_to_hostname(to);
    message.set_payload(payload);
    std::lock_guard lock(m_writeMutex);
    return !m_writesClosed && m_stream->Write(message);
}

void KeypadStream::close() {
    std::lock_guard lock(m_writeMutex);
    if (!m_writesClosed) {
        m_writesClosed = true;
        m_stream->WritesDone();
    }
}

std::string nextMessageId() {
    static std::mutex mutex;
    static long long last = 0;
    std::lock_guard lock(mutex);
    long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    if (now <= last) {
        now = last + 1;
    }
    last = now;
    return std::to_string(now);
}

bool isUpdatePayload(const std::string& payload) {
    const auto json = nlohmann::json::parse(payload, nullptr, false);
    if (!json.is_object() || !json.contains("type") || !json["type"].is_string()) {
        return false;
    }
    const auto type = json["type"].get<std::string>();
    return type == "active_app_changed" || type == "chrome_tabs_changed" ||
           type == "keypad_configuration_updated";
}

}  // namespace deskhand::keypad
