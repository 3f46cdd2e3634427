/*
 * Runs a relay server inside the test process and gives tests a direct hand on its data, faults,
 * clock and streams. One certificate authority is made per process on first use and copied into
 * each relay's own temporary data directory, where the server finds it. The fault plan and the
 * clock belong to LocalRelay and are passed to each server it starts, so they outlast stop() and
 * restart(). Data calls go through withStore(), which also works while the server is stopped;
 * stream calls then do nothing or report no streams.
 */
#include "tests/support/local_relay.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "tools/relay/certificates.h"
#include "tools/relay/relay_server.h"
#include "tools/relay/relay_store.h"
#include "tools/relay/secrets.h"
#include "tools/relay/validation.h"

namespace deskhand::testing {
namespace {

namespace fs = std::filesystem;

// Only the certificate is written to dir; the private key stays in pair until a relay copies it to
// its data directory.
struct ProcessAuthority {
    std::string dir;
    relay::PemPair pair;
};

std::string makeTempDir(const char* prefix) {
    // mkdtemp() overwrites the six X characters in place, so the string must be writable and
    // afterwards holds the real path.
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot create a temporary directory");
    }
    return pattern;
}

// Declared ahead because processAuthority() registers it for exit, while its body calls
// processAuthority() in turn.
void removeAuthorityDir();

ProcessAuthority& processAuthority() {
    static ProcessAuthority authority;
    static std::once_flag once;
    // Runs on the first call only. Should it throw, the flag stays unset and the next call tries
    // again.
    std::call_once(once, [] {
        authority.dir = makeTempDir("deskhand-relay-ca-");
        authority.pair = relay::createCertificateAuthority("Deskhand test relay CA");
        // The file has to exist before gRPC loads its default roots from the path set below.
        relay::writeTextFile(fs::path(authority.dir) / relay::kCaFile, authority.pair.certificate);
        ::setenv("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH",
                 (fs::path(authority.dir) / relay::kCaFile).c_str(), 1);
        // The system resolver for "localhost": gRPC's c-ares resolver leaves allocations
        // behind that LeakSanitizer reports in every test program.
        ::setenv("GRPC_DNS_RESOLVER", "native", 0);
        // Registered after the static authority was constructed, so at exit it runs before that
        // object is destroyed and dir is still readable.
        std::atexit(removeAuthorityDir);
    });
    return authority;
}

void removeAuthorityDir() {
    // The error code overload keeps a failed removal from throwing during exit.
    std::error_code ignored;
    fs::remove_all(processAuthority().dir, ignored);
}

}  // namespace

void trustLocalRelayCa() {
    // The returned reference is not needed; the call is made for the setup it does the first time.
    processAuthority();
}

// Takes the interval from default options, so the relay's own default is not repeated here.
LocalRelay::LocalRelay() : LocalRelay(relay::RelayServerOptions().minPingInterval) {}

LocalRelay::LocalRelay(std::chrono::milliseconds minPingInterval)
    : m_minPingInterval(minPingInterval),
      m_faults(std::make_shared<relay::FaultPlan>()),
      m_clock(std::make_shared<relay::RelayClock>()) {
    const ProcessAuthority& authority = processAuthority();
    m_dataDir = makeTempDir("deskhand-relay-");
    // The relay finds the process's authority in its data directory and signs its server
    // certificate with it.
    relay::writeTextFile(fs::path(m_dataDir) / relay::kCaFile, authority.pair.certificate);
    relay::writeTextFile(fs::path(m_dataDir) / relay::kCaKeyFile, authority.pair.privateKey, true);
    // Port 0 takes a free port, so several relays can run side by side; startServer() records
    // which it was.
    startServer("127.0.0.1:0");
}

LocalRelay::~LocalRelay() {
    // The server goes first, so it no longer uses the directory when that is removed.
    m_server.reset();
    std::error_code ignored;
    fs::remove_all(m_dataDir, ignored);
}

void LocalRelay::startServer(const std::string& listenAddress) {
    relay::RelayServerOptions options;
    options.listenAddress = listenAddress;
    options.dataDir = m_dataDir;
    options.faults = m_faults;
    options.clock = m_clock;
    options.recordStreams = true;
    options.minPingInterval = m_minPingInterval;
    // Setting the variable to any value, even an empty one, turns the log on.
    if (std::getenv("DESKHAND_RELAY_LOG")) {
        options.log = [](const std::string& line) {
            std::fprintf(stderr, "relay: %s\n", line.c_str());
        };
    }
    auto server = std::make_unique<relay::RelayServer>(std::move(options));
    server->start();
    m_port = server->port();
    // Stored only after start() and port() have returned; if starting throws, m_server stays empty
    // and the relay counts as stopped.
    m_server = std::move(server);
}

std::string LocalRelay::address() const {
    return "localhost:" + std::to_string(m_port);
}

int LocalRelay::port() const {
    return m_port;
}

std::string LocalRelay::dataDir() const {
    return m_dataDir;
}

std::string LocalRelay::caPath() const {
    return (fs::path(m_dataDir) / relay::kCaFile).string();
}

void LocalRelay::stop() {
    // m_port is kept, so address() still answers and restart() can listen on the same port.
    m_server.reset();
}

void LocalRelay::restart() {
    // The old server must release the port before the new one binds it. After stop() this does
    // nothing and restart() simply starts again.
    m_server.reset();
    startServer("127.0.0.1:" + std::to_string(m_port));
}

// Calls fn with the running server's store, or with one opened on the database file for just this
// call. Results come back by value, as the temporary store is gone on return. The definition must
// precede its callers, because its return type is deduced from the body.
template <class Fn>
auto LocalRelay::withStore(Fn&& fn) const {
    if (m_server) {
        return fn(m_server->store());
    }
    // The temporary store reads the same clock as the server, so time moved by advanceClock()
    // counts here too.
    auto clock = m_clock;
    relay::RelayStore store(fs::path(m_dataDir) / relay::kDatabaseFile,
                            [clock] { return clock->now(); });
    return fn(store);
}

void LocalRelay::addAccount(const std::string& email, const std::string& displayName) {
    const auto normalized = relay::normalizeEmail(email);
    if (!normalized) {
        throw std::invalid_argument("LocalRelay::addAccount: malformed address " + email);
    }
    withStore([&](relay::RelayStore& store) {
        if (!store.createAccount(*normalized, displayName)) {
            throw std::invalid_argument("LocalRelay::addAccount: " + email + " exists");
        }
    });
}

std::string LocalRelay::issueToken(const std::string& email, int clientType) {
    const auto normalized = relay::normalizeEmail(email);
    if (!normalized) {
        throw std::invalid_argument("LocalRelay::issueToken: malformed address " + email);
    }
    return withStore([&](relay::RelayStore& store) {
        auto account = store.accountByEmail(*normalized);
        if (!account) {
            account = store.createAccount(*normalized, "Test");
        }
        const std::string token = relay::randomToken();
        // The store is given only the token's hash; the token itself goes back to the caller.
        store.createSession(relay::sha256Hex(token), account->id, clientType);
        return token;
    });
}

std::optional<std::string> LocalRelay::mailboxCode(const std::string& email) const {
    const auto normalized = relay::normalizeEmail(email);
    if (!normalized) {
        return std::nullopt;
    }
    // Reads the file the relay writes per normalized address, so it works with the server stopped.
    // No file or an empty first line gives nullopt.
    std::ifstream in(fs::path(m_dataDir) / relay::kMailboxDir / *normalized);
    std::string line;
    if (!in || !std::getline(in, line) || line.empty()) {
        return std::nullopt;
    }
    return line;
}

std::string LocalRelay::keypadConfig(const std::string& email) const {
    const auto normalized = relay::normalizeEmail(email);
    if (!normalized) {
        throw std::invalid_argument("LocalRelay::keypadConfig: malformed address " + email);
    }
    return withStore([&](relay::RelayStore& store) {
        const auto account = store.accountByEmail(*normalized);
        if (!account) {
            // An unknown account throws, so an empty result can only come from an existing one.
            throw std::invalid_argument("LocalRelay::keypadConfig: no account " + email);
        }
        return store.keypadConfig(account->id);
    });
}

void LocalRelay::setKeypadConfig(const std::string& email, const std::string& yaml) {
    const auto normalized = relay::normalizeEmail(email);
    if (!normalized) {
        throw std::invalid_argument("LocalRelay::setKeypadConfig: malformed address " + email);
    }
    withStore([&](relay::RelayStore& store) {
        const auto account = store.accountByEmail(*normalized);
        if (!account) {
            // Unlike issueToken(), this does not create the account: call addAccount() or
            // issueToken() first.
            throw std::invalid_argument("LocalRelay::setKeypadConfig: no account " + email);
        }
        store.saveKeypadConfig(account->id, yaml);
    });
}

void LocalRelay::failNext(const std::string& method, int statusCode, const std::string& message) {
    // Faults go to the shared plan, not to the server, so they can be set while the relay is
    // stopped.
    m_faults->failNext(method, statusCode, message);
}

void LocalRelay::failAlways(const std::string& method, int statusCode, const std::string& message) {
    m_faults->failAlways(method, statusCode, message);
}

void LocalRelay::clearFaults() {
    m_faults->clear();
}

void LocalRelay::delay(const std::string& method, std::chrono::milliseconds d) {
    m_faults->delay(method, d);
}

void LocalRelay::setSignInPause(std::chrono::milliseconds pause) {
    m_faults->setSignInPause(pause);
}

void LocalRelay::endStreams() {
    if (m_server) {
        m_server->hub().finishAll(grpc::Status::OK);
    }
}

void LocalRelay::failStreams(int statusCode, const std::string& message) {
    if (m_server) {
        // The number is cast unchecked, so pass a gRPC status code, such as 14 for UNAVAILABLE.
        m_server->hub().finishAll(grpc::Status(static_cast<grpc::StatusCode>(statusCode), message));
    }
}

void LocalRelay::pushError(const std::string& text) {
    if (m_server) {
        m_server->hub().pushErrorToAll(text);
    }
}

int LocalRelay::openStreamCount() const {
    return m_server ? m_server->hub().openCount() : 0;
}

bool LocalRelay::waitForOpenStreams(int count) const {
    // A stopped relay has no streams and gives true at once.
    return !m_server || m_server->hub().waitForOpenCount(
                            count, std::chrono::steady_clock::now() + std::chrono::seconds(10));
}

std::optional<std::multimap<std::string, std::string>> LocalRelay::lastMetadata(
    const std::string& method) const {
    // Read from the plan, so the answer is still there after stop().
    return m_faults->lastMetadata(method);
}

int LocalRelay::callCount(const std::string& method) const {
    return m_faults->callCount(method);
}

int LocalRelay::connectionCount() const {
    return static_cast<int>(m_faults->connectionCount());
}

void LocalRelay::advanceClock(std::chrono::seconds by) {
    m_clock->advance(by);
}

void LocalRelay::pushErrorOnOpen(const std::string& text) {
    m_faults->setOpenError(text);
}

std::vector<veltra::messenger::OutboundMessage> LocalRelay::receivedFrom(
    const std::string& hostname) const {
    return m_faults->received(hostname);
}

}  // namespace deskhand::testing
