#pragma once

#include <grpcpp/server_context.h>
#include <grpcpp/support/status.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "messenger.pb.h"

namespace deskhand::relay {

using Metadata = std::multimap<std::string, std::string>;

// The eight method paths the relay serves.
const std::vector<std::string>& relayMethods();
bool isRelayMethod(const std::string& method);

// Faults injected by tests, and a record of the metadata each method last received. Shared by
// every server instance of one fixture, so faults survive a restart. Thread-safe.
class FaultPlan {
public:
    struct Admission {
        std::optional<grpc::Status> fault;  // answer this instead of serving the call
        std::chrono::milliseconds delay{0};
    };

    // Called at the start of every call: records its metadata and consumes a one-shot fault.
    Admission admit(const std::string& method, const grpc::ServerContextBase& context);

    // Throw std::invalid_argument for an unknown method or a code outside 1..16.
    void failNext(const std::string& method, int code, const std::string& message);
    void failAlways(const std::string& method, int code, const std::string& message);
    // The longest delay accepted.
    static constexpr std::chrono::milliseconds kMaxDelay = std::chrono::hours(24);
    // Delays the replies of a method by d (0 removes the delay); d above kMaxDelay is refused.
    void delay(const std::string& method, std::chrono::milliseconds d);
    void clear();  // every fault, delay and pending open error

    std::optional<Metadata> lastMetadata(const std::string& method) const;
    // How many calls of the method have started since the plan was made (faulted ones too).
    int callCount(const std::string& method) const;
    // How many client connections have made calls: distinct peer addresses (one address and
    // port per TCP connection).
    std::size_t connectionCount() const;

    // Widens the window between a sign-in storing its code and mailing it: every other sign-in
    // (the first, the third, ...) waits this long there, so sign-ins made at the same moment
    // finish in another order than they began unless the relay keeps the two steps together.
    // Zero (the default) turns it off; clear() does too.
    void setSignInPause(std::chrono::milliseconds pause);
    // The wait for the sign-in that has just stored its code (zero for none).
    std::chrono::milliseconds takeSignInPause();

    // The next stream that opens gets this error text as its first message, before its
    // client update.
    void setOpenError(const std::string& text);
    std::optional<std::string> takeOpenError();

    // Every OutboundMessage read from streams opened with the hostname, oldest first (the
    // latest kMaxRecorded per hostname).
    static constexpr std::size_t kMaxRecorded = 10000;
    void recordReceived(const std::string& hostname,
                        const veltra::messenger::OutboundMessage& message);
    std::vector<veltra::messenger::OutboundMessage> received(const std::string& hostname) const;

private:
    struct Fault {
        int code = 0;
        std::string message;
    };
    void check(const std::string& method, int code) const;

    mutable std::mutex m_mutex;
    std::map<std::string, std::vector<Fault>> m_once;
    std::map<std::string, Fault> m_always;
    std::map<std::string, std::chrono::milliseconds> m_delays;
    std::map<std::string, Metadata> m_metadata;
    std::map<std::string, int> m_calls;
    std::set<std::string> m_peers;
    std::optional<std::string> m_openError;
    std::chrono::milliseconds m_signInPause{0};
    std::uint64_t m_signInsPaused = 0;
    std::map<std::string, std::deque<veltra::messenger::OutboundMessage>> m_received;
};

}  // namespace deskhand::relay
