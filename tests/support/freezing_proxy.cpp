/*
 * Forwards bytes between loopback clients and one upstream port from a single background thread
 * built around poll(). That thread alone touches the pairs; other threads reach it through atomic
 * flags and a byte in the wake pipe, which ends a poll early. Each connection has one buffer per
 * direction: pump() fills it from one side and drain() empties it into the other. Freezing leaves
 * the sockets open but takes them out of the poll set, so the silence costs no connection.
 */
#include "tests/support/freezing_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <list>
#include <stdexcept>
#include <string>
#include <vector>

namespace deskhand::testing {
namespace {

// Reading for a direction pauses at this many bytes. The size is checked before a read, so a
// buffer can pass the mark by almost one chunk: 1,048,575 held plus 16,384 read.
constexpr std::size_t kMaxBuffered = 1 << 20;

void setNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// One proxied connection: the accepted client side and the upstream side, with what each
// direction has read and not yet written.
struct Pair {
    int client = -1;
    int upstream = -1;
    std::string toUpstream;
    std::string toClient;
    // Set while run() walks the poll results, acted on after the walk, because owners still points
    // at the pair until then.
    bool closed = false;
};

// Reads what from has into buffer; false at the end of the stream or an error.
bool pump(int from, std::string& buffer) {
    char chunk[16384];
    // One read per call is enough: poll() reports the descriptor again while more is waiting.
    const ssize_t n = ::read(from, chunk, sizeof chunk);
    if (n > 0) {
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    // Zero bytes means the end of the stream and gives false; errno counts only when n is
    // negative.
    return n < 0 && (errno == EAGAIN || errno == EINTR);
}

// Writes what it can of buffer to to; false on an error.
bool drain(int to, std::string& buffer) {
    const ssize_t n = ::write(to, buffer.data(), buffer.size());
    if (n > 0) {
        // A short write leaves the rest at the front, so the byte order holds for the next round.
        buffer.erase(0, static_cast<std::size_t>(n));
        return true;
    }
    return n < 0 && (errno == EAGAIN || errno == EINTR);
}

}  // namespace

FreezingProxy::FreezingProxy(int upstreamPort) : m_upstreamPort(upstreamPort) {
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Port 0 lets the kernel pick a free port; getsockname() below reads back which one.
    sockaddr_in address = loopback(0);
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listenFd, 64) != 0) {
        throw std::runtime_error("the proxy cannot listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // The accept loop in run() ends when accept4() fails on an empty queue, so this socket must
    // not block.
    setNonBlocking(m_listenFd);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("the proxy cannot make its wake pipe");
    }
    m_wakeRead = pipeFds[0];
    m_wakeWrite = pipeFds[1];
    // Started last, since run() uses the descriptors set up above.
    m_thread = std::thread([this] { run(); });
}

FreezingProxy::~FreezingProxy() {
    // The flag goes up before the wake, so the woken thread sees it; the descriptors close only
    // after the join, when nothing polls them.
    m_stopping = true;
    wake();
    m_thread.join();
    ::close(m_listenFd);
    ::close(m_wakeRead);
    ::close(m_wakeWrite);
}

void FreezingProxy::freeze() {
    // Does not wait for the thread: a pass already moving bytes finishes first.
    m_frozen = true;
    wake();
}

void FreezingProxy::thaw() {
    m_frozen = false;
    wake();
}

void FreezingProxy::wake() {
    const char byte = 0;
    // A failed write on a full pipe loses nothing: bytes already waiting there end the poll just
    // as well.
    [[maybe_unused]] const auto ignored = ::write(m_wakeWrite, &byte, 1);
}

void FreezingProxy::run() {
    std::list<Pair> pairs;
    while (!m_stopping) {
        const bool frozen = m_frozen;
        // Entry 0 is the wake pipe, entry 1 the listener, and from 2 on each pair has two entries.
        // owners runs parallel to fds.
        std::vector<pollfd> fds{{m_wakeRead, POLLIN, 0}};
        std::vector<Pair*> owners{nullptr};
        if (!frozen) {
            fds.push_back({m_listenFd, POLLIN, 0});
            owners.push_back(nullptr);
            for (auto& pair : pairs) {
                // A socket is nearly always writable, so asking for POLLOUT with an empty buffer
                // would make the loop spin.
                short clientEvents = pair.toClient.empty() ? 0 : POLLOUT;
                short upstreamEvents = pair.toUpstream.empty() ? 0 : POLLOUT;
                if (pair.toUpstream.size() < kMaxBuffered)
                    clientEvents |= POLLIN;
                if (pair.toClient.size() < kMaxBuffered)
                    upstreamEvents |= POLLIN;
                fds.push_back({pair.client, clientEvents, 0});
                owners.push_back(&pair);
                fds.push_back({pair.upstream, upstreamEvents, 0});
                owners.push_back(&pair);
            }
        }
        if (::poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR) {
            return;
        }
        if (fds[0].revents & POLLIN) {
            char sink[64];
            while (::read(m_wakeRead, sink, sizeof sink) > 0) {
            }
        }
        // A round that began frozen has only the wake entry, so the code below must not index
        // further. The second test catches a freeze that came during the poll.
        if (frozen || m_frozen) {
            continue;  // nothing moves; the kernel keeps what arrives
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            Pair& pair = *owners[i];
            if (pair.closed || fds[i].revents == 0) {
                continue;
            }
            const bool isClient = fds[i].fd == pair.client;
            std::string& inbound = isClient ? pair.toUpstream : pair.toClient;
            std::string& outbound = isClient ? pair.toClient : pair.toUpstream;
            // Hangups and errors are reported unasked; the read collects remaining bytes or finds
            // the end.
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && !pump(fds[i].fd, inbound)) {
                pair.closed = true;
            }
            if (!pair.closed && (fds[i].revents & POLLOUT) && !drain(fds[i].fd, outbound)) {
                pair.closed = true;
            }
        }
        for (auto it = pairs.begin(); it != pairs.end();) {
            if (it->closed) {
                ::close(it->client);
                ::close(it->upstream);
                it = pairs.erase(it);
            } else {
                ++it;
            }
        }
        if (fds[1].revents & POLLIN) {
            for (;;) {
                const int client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) {
                    break;
                }
                // Counted before the upstream is tried, so a client turned away by a failed
                // connect counts too.
                ++m_accepted;
                const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in address = loopback(m_upstreamPort);
                if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) !=
                    0) {
                    ::close(upstream);
                    ::close(client);
                    continue;
                }
                setNonBlocking(client);
                setNonBlocking(upstream);
                pairs.push_back(Pair{client, upstream, {}, {}, false});
            }
        }
    }
    for (auto& pair : pairs) {
        ::close(pair.client);
        ::close(pair.upstream);
    }
}

}  // namespace deskhand::testing
