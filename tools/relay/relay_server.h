#pragma once

#include <grpcpp/server.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "tools/relay/fault_plan.h"
#include "tools/relay/relay_services.h"
#include "tools/relay/relay_store.h"
#include "tools/relay/stream_hub.h"
#include "tools/relay/task_timer.h"

namespace deskhand::relay {

// The relay's notion of "now": the system clock plus an offset tests can advance (to expire
// codes without waiting). Shared by the server instances of one fixture.
class RelayClock {
public:
    std::chrono::system_clock::time_point now() const {
        return std::chrono::system_clock::now() + std::chrono::seconds(m_offsetSeconds.load());
    }
    void advance(std::chrono::seconds by) { m_offsetSeconds += by.count(); }

private:
    std::atomic<std::int64_t> m_offsetSeconds{0};
};

struct RelayServerOptions {
    // HOST:PORT; port 0 picks a free port.
    std::string listenAddress = "127.0.0.1:0";
    std::filesystem::path dataDir;
    // Shared fault plan and clock; created when not given.
    std::shared_ptr<FaultPlan> faults;
    std::shared_ptr<RelayClock> clock;
    // Console lines (mailed codes, sign-ins, errors); none when empty.
    std::function<void(const std::string&)> log;
    // Serve the administration service on the Unix socket dataDir/admin.sock.
    bool adminSocket = false;
    // Record every OutboundMessage the streams read in the fault plan (tests only: the record
    // grows with the traffic).
    bool recordStreams = false;
    // The shortest interval between a client's keep-alive pings that the server accepts on a
    // connection it sends nothing on (gRPC's own default is 5 minutes; Deskhand pings every
    // 30 s while its stream is open). Tests that ping faster lower it.
    std::chrono::milliseconds minPingInterval{5000};
};

inline constexpr const char* kDatabaseFile = "relay.db";
inline constexpr const char* kMailboxDir = "mailbox";
inline constexpr const char* kAdminSocketFile = "admin.sock";
inline constexpr const char* kLockFile = "relay.lock";
// How long stop() lets calls still in flight finish once the streams have ended.
inline constexpr std::chrono::milliseconds kShutdownGrace{100};
// Largest message the server accepts (gRPC answers RESOURCE_EXHAUSTED above it).
inline constexpr int kMaxReceiveMessageBytes = 4 * 1024 * 1024;

// The local Relay service: AuthService, KeypadService and MessengerService over TLS, with its
// data (certificates, SQLite database, mailbox) in one directory that survives restarts.
class RelayServer {
public:
    // Prepares the data directory (mode 0700), certificates and database; listens on start().
    explicit RelayServer(RelayServerOptions options);
    ~RelayServer();
    RelayServer(const RelayServer&) = delete;
    RelayServer& operator=(const RelayServer&) = delete;

    // Throws std::runtime_error when the address cannot be bound.
    void start();
    // Ends the open streams (UNAVAILABLE), finishes delayed replies and closes the port.
    void stop();

    int port() const { return m_port; }
    // The host part of the listen address.
    std::string host() const;
    const std::filesystem::path& dataDir() const { return m_options.dataDir; }

    RelayStore& store() { return *m_store; }
    FaultPlan& faults() { return *m_options.faults; }
    StreamHub& hub() { return m_hub; }
    RelayClock& clock() { return *m_options.clock; }

private:
    RelayServerOptions m_options;
    int m_lockFd = -1;
    std::unique_ptr<RelayStore> m_store;
    StreamHub m_hub;
    TaskTimer m_timer;
    RelayEnvironment m_env;
    std::unique_ptr<AuthServiceImpl> m_auth;
    std::unique_ptr<KeypadServiceImpl> m_keypad;
    std::unique_ptr<MessengerServiceImpl> m_messenger;
    std::unique_ptr<grpc::Service> m_admin;
    std::unique_ptr<grpc::Server> m_server;
    std::unique_ptr<grpc::Server> m_adminServer;
    std::string m_serverCertificate;
    std::string m_serverKey;
    int m_port = 0;
};

}  // namespace deskhand::relay
