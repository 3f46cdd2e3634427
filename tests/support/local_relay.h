#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messenger.pb.h"

namespace deskhand::relay {
class FaultPlan;
class RelayClock;
class RelayServer;
}  // namespace deskhand::relay

namespace deskhand::testing {

// The local Relay service running inside the test process, over real TLS on loopback. Every
// instance signs its server certificate with the one authority of the process, which
// trustLocalRelayCa() makes the default trust of gRPC.
class LocalRelay {
public:
    LocalRelay();  // starts on 127.0.0.1, port 0, fresh temp data dir
    // minPingInterval: the shortest interval between keep-alive pings the relay accepts.
    explicit LocalRelay(std::chrono::milliseconds minPingInterval);
    ~LocalRelay();  // stops, removes the data dir
    LocalRelay(const LocalRelay&) = delete;
    LocalRelay& operator=(const LocalRelay&) = delete;

    std::string address() const;  // "localhost:PORT" (matches the certificate)
    int port() const;
    std::string dataDir() const;
    std::string caPath() const;  // dataDir()/ca.pem
    void stop();                 // streams end, port closes
    void restart();              // same port, same data

    // Direct data access for tests (no RPC):
    void addAccount(const std::string& email, const std::string& displayName = "Test");
    // Creates a session and returns its token; clientType: veltra::auth::ClientType value.
    // Creates the account too when it does not exist.
    std::string issueToken(const std::string& email, int clientType);
    std::optional<std::string> mailboxCode(const std::string& email) const;  // last mailed
    // The account's stored keypad configuration ("" when none was stored).
    std::string keypadConfig(const std::string& email) const;
    void setKeypadConfig(const std::string& email, const std::string& yaml);

    // Faults. method: full gRPC method path, e.g. "/veltra.keypad.KeypadService/SaveConfig"
    void failNext(const std::string& method, int statusCode, const std::string& message = {});
    void failAlways(const std::string& method, int statusCode, const std::string& message = {});
    void clearFaults();
    void delay(const std::string& method, std::chrono::milliseconds d);
    // Every other sign-in waits this long between storing its code and mailing it (0: none).
    void setSignInPause(std::chrono::milliseconds pause);
    void endStreams();  // finish open streams with OK
    void failStreams(int statusCode, const std::string& message = {});
    void pushError(const std::string& text);  // InboundMessage error to all streams
    int openStreamCount() const;
    // Waits (up to 10 s) until at most `count` streams are open at the relay; a stream the
    // client has seen end may still be closing there. True when so.
    bool waitForOpenStreams(int count) const;
    // Metadata of the last call of a method as received ("authorization", "hostname", ...)
    std::optional<std::multimap<std::string, std::string>> lastMetadata(
        const std::string& method) const;
    // Calls of a method that reached the relay since it was made (faulted ones included),
    // across restarts.
    int callCount(const std::string& method) const;

    // How many client connections have made calls here (distinct peer addresses), across
    // restarts.
    int connectionCount() const;

    // Moves the relay's clock forward (codes expire after 10 minutes).
    void advanceClock(std::chrono::seconds by);
    // The next stream that opens gets this error text as its first InboundMessage, before
    // its client update.
    void pushErrorOnOpen(const std::string& text);
    // Every OutboundMessage the relay read from streams opened with this "hostname", oldest
    // first (heartbeats included), across restarts.
    std::vector<veltra::messenger::OutboundMessage> receivedFrom(const std::string& hostname) const;

private:
    void startServer(const std::string& listenAddress);
    template <class Fn>
    auto withStore(Fn&& fn) const;

    std::string m_dataDir;
    int m_port = 0;
    std::chrono::milliseconds m_minPingInterval{5000};
    std::shared_ptr<relay::FaultPlan> m_faults;
    std::shared_ptr<relay::RelayClock> m_clock;
    std::unique_ptr<relay::RelayServer> m_server;
};

// Installs the process-wide trust for one CA shared by all LocalRelay instances of the
// process (sets GRPC_DEFAULT_SSL_ROOTS_FILE_PATH before the first gRPC channel is created).
// The constructor of LocalRelay calls it; call it yourself early if you create channels before.
void trustLocalRelayCa();

}  // namespace deskhand::testing
