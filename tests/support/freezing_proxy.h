#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace deskhand::testing {

// A TCP proxy on loopback in front of a local port, that can be told to stop forwarding
// without closing anything: while frozen it neither reads nor writes nor accepts, so both ends
// see a link that is open and silent (a dead NAT entry, a stalled middlebox). Thawed, it
// forwards again, connections made meanwhile included.
class FreezingProxy {
public:
    explicit FreezingProxy(int upstreamPort);  // listens on 127.0.0.1, a free port
    ~FreezingProxy();
    FreezingProxy(const FreezingProxy&) = delete;
    FreezingProxy& operator=(const FreezingProxy&) = delete;

    int port() const { return m_port; }
    // "localhost:PORT", which the local relay's certificate names.
    std::string address() const { return "localhost:" + std::to_string(m_port); }

    void freeze();
    void thaw();
    // Connections accepted since the proxy started.
    int acceptedCount() const { return m_accepted.load(); }

private:
    void run();
    void wake();

    int m_upstreamPort;
    int m_listenFd = -1;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    int m_port = 0;
    std::atomic<bool> m_frozen{false};
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
};

}  // namespace deskhand::testing
