// deskhand-relay: the local Relay service.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "tools/relay/admin_service.h"
#include "tools/relay/relay_server.h"

namespace {

constexpr const char* kUsage =
    "usage: deskhand-relay [--listen HOST:PORT] --data DIR\n"
    "       deskhand-relay fault --data DIR COMMAND ...   (see deskhand-relay fault --help)\n"
    "\n"
    "Serves AuthService, KeypadService and MessengerService over TLS. Port 0 picks a free\n"
    "port; the first line printed is \"listening on HOST:PORT\". DIR holds the certificates\n"
    "(clients trust DIR/ca.pem), the database and the mailbox (DIR/mailbox/<address>).\n"
    "Default listen address: 127.0.0.1:0.\n";

std::mutex g_outputMutex;

// HOST:PORT or [V6]:PORT with a port of 0 to 65535 (gRPC would quietly wrap a larger one).
bool isListenAddress(const std::string& address) {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size() ||
        address.size() - colon - 1 > 5) {
        return false;
    }
    const std::string host = address.substr(0, colon);
    if (host.find(':') != std::string::npos && !(host.front() == '[' && host.back() == ']')) {
        return false;
    }
    int port = 0;
    for (std::size_t i = colon + 1; i < address.size(); ++i) {
        if (address[i] < '0' || address[i] > '9') {
            return false;
        }
        port = port * 10 + (address[i] - '0');
    }
    return port <= 65535;
}

void printLine(const std::string& line) {
    std::lock_guard lock(g_outputMutex);
    std::cout << line << std::endl;
}

int runFault(const std::vector<std::string>& args) {
    std::string dataDir;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--data" && i + 1 < args.size()) {
            dataDir = args[++i];
        } else if (args[i] == "--help" || args[i] == "-h") {
            std::cout << deskhand::relay::faultCommandUsage();
            return 0;
        } else {
            rest.push_back(args[i]);
        }
    }
    if (dataDir.empty()) {
        std::cerr << "deskhand-relay fault: --data DIR is required\n"
                  << deskhand::relay::faultCommandUsage();
        return 64;
    }
    return deskhand::relay::runFaultCommand(dataDir, rest, std::cout, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "fault") {
        return runFault({args.begin() + 1, args.end()});
    }

    deskhand::relay::RelayServerOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--listen" && i + 1 < args.size()) {
            options.listenAddress = args[++i];
        } else if (arg == "--data" && i + 1 < args.size()) {
            options.dataDir = args[++i];
        } else if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else {
            std::cerr << "deskhand-relay: unexpected argument " << arg << "\n" << kUsage;
            return 64;
        }
    }
    if (options.dataDir.empty()) {
        std::cerr << "deskhand-relay: --data DIR is required\n" << kUsage;
        return 64;
    }
    if (!isListenAddress(options.listenAddress)) {
        std::cerr << "deskhand-relay: --listen needs HOST:PORT with a port of 0 to 65535, not \""
                  << options.listenAddress << "\"\n"
                  << kUsage;
        return 64;
    }
    options.log = printLine;
    options.adminSocket = true;

    // A closed output pipe (`deskhand-relay ... | head -1`) must not kill the relay at its next
    // log line: writes then fail quietly instead.
    std::signal(SIGPIPE, SIG_IGN);

    // Handle SIGINT and SIGTERM on this thread only; every thread started below inherits the
    // blocked mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        deskhand::relay::RelayServer server(std::move(options));
        server.start();
        std::string host = server.host();
        if (host.find(':') != std::string::npos) {
            host = "[" + host + "]";
        }
        printLine("listening on " + host + ":" + std::to_string(server.port()));
        printLine("data in " + server.dataDir().string() + "; clients trust " +
                  (server.dataDir() / "ca.pem").string());
        int received = 0;
        sigwait(&signals, &received);
        printLine("stopping");
        server.stop();
    } catch (const std::exception& e) {
        std::cerr << "deskhand-relay: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
