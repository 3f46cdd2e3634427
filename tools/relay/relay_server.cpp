#include "tools/relay/relay_server.h"

#include <fcntl.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tools/relay/admin_service.h"
#include "tools/relay/certificates.h"

namespace deskhand::relay {

RelayServer::RelayServer(RelayServerOptions options) : m_options(std::move(options)) {
    namespace fs = std::filesystem;
    if (m_options.dataDir.empty()) {
        throw std::runtime_error("the relay needs a data directory");
    }
    if (!m_options.faults) {
        m_options.faults = std::make_shared<FaultPlan>();
    }
    if (!m_options.clock) {
        m_options.clock = std::make_shared<RelayClock>();
    }
    fs::create_directories(m_options.dataDir);
    fs::permissions(m_options.dataDir, fs::perms::owner_all, fs::perm_options::replace);

    // One relay per data directory.
    const fs::path lockPath = m_options.dataDir / kLockFile;
    m_lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lockFd < 0) {
        throw std::runtime_error("cannot open " + lockPath.string() + ": " + std::strerror(errno));
    }
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
        throw std::runtime_error("another relay is using " + m_options.dataDir.string());
    }

    const ServerCertificates certificates = ensureCertificates(m_options.dataDir);
    m_serverCertificate = certificates.server.certificate;
    m_serverKey = certificates.server.privateKey;

    auto clock = m_options.clock;
    m_store = std::make_unique<RelayStore>(m_options.dataDir / kDatabaseFile,
                                           [clock] { return clock->now(); });
    m_env.store = m_store.get();
    m_env.faults = m_options.faults.get();
    m_env.hub = &m_hub;
    if (m_options.recordStreams) {
        m_hub.setRecorder(m_options.faults.get());
    }
    m_env.timer = &m_timer;
    m_env.mailboxDir = m_options.dataDir / kMailboxDir;
    m_env.log = m_options.log;
    m_env.clock = [clock] { return clock->now(); };
    m_auth = std::make_unique<AuthServiceImpl>(m_env);
    m_keypad = std::make_unique<KeypadServiceImpl>(m_env);
    m_messenger = std::make_unique<MessengerServiceImpl>(m_env);
    if (m_options.adminSocket) {
        m_admin = makeAdminService(*m_options.faults, m_hub, *m_options.clock);
    }
}

RelayServer::~RelayServer() {
    stop();
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
    }
}

std::string RelayServer::host() const {
    const std::string& address = m_options.listenAddress;
    const auto colon = address.rfind(':');
    std::string host = colon == std::string::npos ? address : address.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return host;
}

void RelayServer::start() {
    if (m_server) {
        return;
    }
    grpc::SslServerCredentialsOptions tls;
    tls.pem_key_cert_pairs.push_back({m_serverKey, m_serverCertificate});
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort(m_options.listenAddress, grpc::SslServerCredentials(tls), &port);
    builder.RegisterService(m_auth.get());
    builder.RegisterService(m_keypad.get());
    builder.RegisterService(m_messenger.get());
    builder.SetMaxReceiveMessageSize(kMaxReceiveMessageBytes);
    // A busy port is an error, not a second listener.
    builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    // Long-lived streams: let clients keep them alive with pings.
    builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
    builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS,
                               static_cast<int>(m_options.minPingInterval.count()));
    m_server = builder.BuildAndStart();
    if (!m_server || port == 0) {
        m_server.reset();
        throw std::runtime_error("cannot listen on " + m_options.listenAddress);
    }
    m_port = port;

    if (m_admin) {
        const auto socketPath = m_options.dataDir / kAdminSocketFile;
        // The lock above makes a leftover socket file ours to replace.
        std::error_code ignored;
        std::filesystem::remove(socketPath, ignored);
        grpc::ServerBuilder adminBuilder;
        int adminPort = 0;
        adminBuilder.AddListeningPort("unix:" + socketPath.string(),
                                      grpc::InsecureServerCredentials(), &adminPort);
        adminBuilder.RegisterService(m_admin.get());
        m_adminServer = adminBuilder.BuildAndStart();
        if (!m_adminServer) {
            if (m_options.log) {
                m_options.log("warning: cannot serve fault injection on " + socketPath.string());
            }
        } else {
            ::chmod(socketPath.c_str(), 0600);
        }
    }
}

void RelayServer::stop() {
    if (!m_server) {
        return;
    }
    m_timer.drain();
    m_hub.closeAll(grpc::Status(grpc::StatusCode::UNAVAILABLE, "The relay is shutting down"));
    // The streams write what they have queued and their status; a client that does not read
    // is not waited for long. Unary calls are answered as they arrive, so once the streams are
    // done only idle connections remain, which gRPC would otherwise keep until the deadline.
    m_hub.waitUntilEmpty(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    const auto deadline = std::chrono::system_clock::now() + kShutdownGrace;
    if (m_adminServer) {
        m_adminServer->Shutdown(deadline);
        m_adminServer->Wait();
        m_adminServer.reset();
        std::error_code ignored;
        std::filesystem::remove(m_options.dataDir / kAdminSocketFile, ignored);
    }
    m_server->Shutdown(deadline);
    m_server->Wait();
    m_server.reset();
}

}  // namespace deskhand::relay
