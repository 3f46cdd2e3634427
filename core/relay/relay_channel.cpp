#include "core/relay/relay_channel.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <algorithm>

#include "core/platform/logs.h"
#include "core/platform/scheduler.h"

namespace deskhand {

RelayChannel& RelayChannel::instance() {
    static RelayChannel holder;
    return holder;
}

std::string RelayChannel::targetForHost(const std::string& host) {
    if (host.empty())
        return {};
    // "[v6]:port" or "[v6]"
    if (host.front() == '[') {
        const auto close = host.find(']');
        if (close != std::string::npos && close + 1 < host.size() && host[close + 1] == ':')
            return host;
        return host + ":" + std::to_string(kDefaultPort);
    }
    const auto colons = std::count(host.begin(), host.end(), ':');
    if (colons == 1)
        return host;  // "name:port"
    if (colons > 1)
        return "[" + host + "]:" + std::to_string(kDefaultPort);  // bare IPv6 literal
    return host + ":" + std::to_string(kDefaultPort);
}

namespace {
RelayChannel::Keepalive& keepaliveInUse() {
    static RelayChannel::Keepalive keepalive;
    return keepalive;
}
}  // namespace

void RelayChannel::setKeepaliveForTesting(Keepalive keepalive) {
    keepaliveInUse() = keepalive;
}

grpc::ChannelArguments RelayChannel::channelArguments() {
    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_CLIENT_IDLE_TIMEOUT_MS,
                static_cast<int>(std::chrono::milliseconds(kIdleTimeout).count()));
    args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, static_cast<int>(kInitialBackoff.count()));
    args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, static_cast<int>(kMaxBackoff.count()));
    // Keep-alive pings while a call is open: a transport that stops carrying anything (a
    // proxy or NAT that drops the connection without a word) is closed, and the stream's
    // reconnection takes over. Without calls nothing is pinged (the idle timeout closes the
    // connection anyway). The stream's heartbeats go out every 15 s, but the relay answers
    // them with nothing, so neither the count of pings without data nor the shortest interval
    // between them may hold the pings back.
    const Keepalive& keepalive = keepaliveInUse();
    args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, static_cast<int>(keepalive.time.count()));
    args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, static_cast<int>(keepalive.timeout.count()));
    args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 0);
    args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
    args.SetInt(GRPC_ARG_HTTP2_MIN_SENT_PING_INTERVAL_WITHOUT_DATA_MS,
                static_cast<int>(keepalive.time.count()));
    // Each channel object gets its own subchannel pool so that a replacement really opens a
    // fresh connection instead of sharing the old one through gRPC's global pool.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    return args;
}

void RelayChannel::configure(const std::string& host) {
    if (m_channel) {
        consolelog::write("The Relay channel is already configured; keeping " + m_target);
        return;
    }
    m_target = targetForHost(host);
    if (m_target.empty()) {
        consolelog::write("The Relay host setting is empty; Relay calls will fail");
        m_target = "invalid.invalid:443";
    }
    m_channel = makeChannel();
    m_connectionOpenedMs.reset();
}

bool RelayChannel::isConfigured() const {
    return m_channel != nullptr;
}

std::string RelayChannel::target() const {
    return m_channel ? m_target : std::string();
}

std::shared_ptr<grpc::Channel> RelayChannel::makeChannel() {
    ++m_created;
    // TLS with the default roots (GRPC_DEFAULT_SSL_ROOTS_FILE_PATH or the system's), no
    // authority override, the library's own user agent.
    auto credentials = grpc::SslCredentials(grpc::SslCredentialsOptions());
    return grpc::CreateCustomChannel(m_target, credentials, channelArguments());
}

void RelayChannel::pruneRetired() {
    std::erase_if(m_retired, [](const std::shared_ptr<grpc::Channel>& c) {
        // A channel in transient failure has no call that can still make progress; it only
        // keeps dialling a server that refused it.
        const auto state = c->GetState(false);
        return state == GRPC_CHANNEL_IDLE || state == GRPC_CHANNEL_SHUTDOWN ||
               state == GRPC_CHANNEL_TRANSIENT_FAILURE;
    });
}

std::shared_ptr<grpc::Channel> RelayChannel::channel() {
    if (!m_channel)
        return nullptr;
    pruneRetired();
    const std::int64_t now = Scheduler::instance().nowMs();
    const auto state = m_channel->GetState(false);
    const bool hasConnection = state == GRPC_CHANNEL_READY || state == GRPC_CHANNEL_CONNECTING;
    if (!hasConnection || !m_connectionOpenedMs) {
        // Idle (never connected, or closed after the idle timeout) or failing: the call about
        // to start opens a new connection, whose age counts from now.
        m_connectionOpenedMs = now;
    } else if (now - *m_connectionOpenedMs >
               std::chrono::duration_cast<std::chrono::milliseconds>(kMaxConnectionAge).count()) {
        m_retired.push_back(std::move(m_channel));
        m_channel = makeChannel();
        m_connectionOpenedMs = now;
    }
    return m_channel;
}

void RelayChannel::resetConnectBackoff() {
    if (!m_channel) {
        return;
    }
    pruneRetired();
    if (m_channel->GetState(false) == GRPC_CHANNEL_TRANSIENT_FAILURE) {
        m_retired.push_back(std::move(m_channel));
        m_channel = makeChannel();
        m_connectionOpenedMs.reset();
        return;
    }
    grpc::experimental::ChannelResetConnectionBackoff(m_channel.get());
}

std::shared_ptr<grpc::Channel> RelayChannel::channelForAttempt() {
    resetConnectBackoff();
    return channel();
}

void RelayChannel::resetForTesting() {
    m_channel.reset();
    m_retired.clear();
    m_target.clear();
    m_connectionOpenedMs.reset();
    m_created = 0;
}

}  // namespace deskhand
