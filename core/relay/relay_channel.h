#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/support/channel_arguments.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace deskhand {

// The one RPC channel of the program, to the Relay service. Start-up configures it once with
// the host setting; every service client takes its channel from here when a call starts, so
// all calls share one connection.
//
// The channel connects lazily (on the first call), closes its connection after 300 s without
// calls and reconnects with gRPC's back-off (1 s first, 120 s at most). While a call is open
// (the message stream, in practice) the transport is pinged after 30 s without reads and
// closed when a ping is not acknowledged within 20 s, so a link that stops carrying anything
// without closing ends its calls within about 50 s. The Relay service must accept a ping
// every 30 s on a connection it sends nothing on (gRPC's server default is one in 5 minutes). gRPC
// C++ has no client-side connection lifetime, so the holder enforces it: when a call is about to
// start on a connection that has been open for more than 3000 s, the holder retires that channel
// (its calls in flight finish on it; its connection closes once it has none) and the call
// starts on a fresh channel with the same settings.
class RelayChannel {
public:
    static constexpr int kDefaultPort = 443;
    static constexpr std::chrono::seconds kIdleTimeout{300};
    static constexpr std::chrono::seconds kMaxConnectionAge{3000};
    static constexpr std::chrono::milliseconds kInitialBackoff{1000};
    static constexpr std::chrono::milliseconds kMaxBackoff{120000};
    static constexpr std::chrono::milliseconds kKeepaliveTime{30000};
    static constexpr std::chrono::milliseconds kKeepaliveTimeout{20000};

    // How often an open call's transport is pinged when nothing arrives, and how long a ping
    // may go unanswered before the transport is closed.
    struct Keepalive {
        std::chrono::milliseconds time = kKeepaliveTime;
        std::chrono::milliseconds timeout = kKeepaliveTimeout;
    };

    static RelayChannel& instance();

    // Sets the host ("name" or "name:port"; port 443 when none is given). Creates the channel
    // object but makes no connection. Only the first call has an effect: the channel is
    // written once per process.
    void configure(const std::string& host);
    bool isConfigured() const;

    // The channel for a call that is about to start. Replaces a connection older than 3000 s
    // (measured with Scheduler::instance()'s clock). Null when not configured.
    std::shared_ptr<grpc::Channel> channel();

    // Lets the next call connect at once. gRPC keeps a channel that failed to connect in
    // transient failure for a growing back-off (up to 120 s), and a call started meanwhile
    // fails at once without dialling, even when the server is back. Resetting the back-off
    // only makes the channel dial again soon, not before that call, so a channel in transient
    // failure is replaced by a fresh one (which dials for the call); any other channel has its
    // back-off reset. Does nothing when not configured.
    void resetConnectBackoff();

    // The channel for a call that the program or the user starts now (every unary call and
    // every stream goes through here): resetConnectBackoff(), then channel(). Null when not
    // configured.
    std::shared_ptr<grpc::Channel> channelForAttempt();

    // "host:port" the channel dials; empty when not configured.
    std::string target() const;

    // The gRPC target for a host setting: the host with ":443" unless it carries a port.
    static std::string targetForHost(const std::string& host);
    // The channel arguments of the Relay channel (idle timeout, back-off, keep-alive).
    static grpc::ChannelArguments channelArguments();

    // Tests: the keep-alive of channels made from now on (a dead link is then found in
    // seconds). Not a setting: the program always runs with the defaults above.
    static void setKeepaliveForTesting(Keepalive keepalive);

    // How many channel objects this holder has made (1 after configure, +1 per replacement).
    int channelsCreated() const { return m_created; }

    // Tests: forget the configuration and every channel, so configure() can run again.
    void resetForTesting();

private:
    RelayChannel() = default;
    std::shared_ptr<grpc::Channel> makeChannel();
    void pruneRetired();

    std::string m_target;
    std::shared_ptr<grpc::Channel> m_channel;
    // When the current connection was opened (first call seen while the channel had none).
    std::optional<std::int64_t> m_connectionOpenedMs;
    // Replaced channels kept until they have gone idle, so calls in flight on them never
    // outlive their channel object.
    std::vector<std::shared_ptr<grpc::Channel>> m_retired;
    int m_created = 0;
};

}  // namespace deskhand
