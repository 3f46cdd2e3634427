#pragma once

#include <grpcpp/client_context.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/account/session_backends.h"
#include "core/account/session_store.h"
#include "core/relay/auth_interceptor.h"
#include "core/relay/relay_channel.h"
#include "core/relay/service_clients.h"
#include "tests/support/event_loop.h"
#include "tests/support/local_relay.h"

namespace deskhand::testing {

inline const std::string kGetConfig = "/veltra.keypad.KeypadService/GetConfig";
inline const std::string kSaveConfig = "/veltra.keypad.KeypadService/SaveConfig";
inline const std::string kSignIn = "/veltra.auth.AuthService/SignIn";
inline const std::string kAuthedHuman = "/veltra.auth.AuthService/AuthedHuman";
inline const std::string kStream = "/veltra.messenger.MessengerService/Stream";

// A bidirectional stream that keeps one read outstanding and remembers how it ended. Its
// reactions run on gRPC threads; the test polls the atomics from the main thread.
class TestStream final : public MessengerServiceClient::StreamReactor {
public:
    grpc::ClientContext context;
    std::atomic<int> reads{0};
    std::atomic<bool> done{false};
    std::atomic<int> code{-1};

    bool start(MessengerServiceClient& client, const CallOptions& options = {}) {
        if (!client.startStream(&context, this, options))
            return false;
        StartRead(&m_in);
        StartCall();
        return true;
    }
    void cancel() { context.TryCancel(); }

    void OnReadDone(bool ok) override {
        if (ok) {
            ++reads;
            StartRead(&m_in);
        }
    }
    void OnDone(const grpc::Status& status) override {
        code = static_cast<int>(status.error_code());
        done = true;
    }

private:
    veltra::messenger::InboundMessage m_in;
};

// The local relay, the Relay channel pointed at it, the program's session store over an
// in-memory backend, and a listener on AuthFailureNotices.
struct RelayFixture {
    std::unique_ptr<LocalRelay> relay = std::make_unique<LocalRelay>();
    MemorySessionBackend* backend = nullptr;
    std::vector<std::string> notices;
    BroadcastSubscription subscription;

    RelayFixture() {
        RelayChannel::instance().resetForTesting();
        RelayChannel::instance().configure(relay->address());
        subscription = AuthFailureNotices::stream().subscribe(
            [this](const std::string& text) { notices.push_back(text); });
        storeSession({});
    }
    ~RelayFixture() { RelayChannel::instance().resetForTesting(); }

    // Replaces the stored session and opens the store.
    void storeSession(std::map<std::string, std::string> values) {
        auto b = std::make_unique<MemorySessionBackend>(std::move(values));
        backend = b.get();
        SessionStore::instance().setBackendForTesting(std::move(b));
        runTask(SessionStore::instance().open());
    }

    std::optional<std::string> received(const std::string& method, const std::string& key) const {
        const auto metadata = relay->lastMetadata(method);
        if (!metadata)
            return std::nullopt;
        auto it = metadata->find(key);
        if (it == metadata->end())
            return std::nullopt;
        return it->second;
    }
    std::size_t receivedCount(const std::string& method, const std::string& key) const {
        const auto metadata = relay->lastMetadata(method);
        return metadata ? metadata->count(key) : 0;
    }
};

}  // namespace deskhand::testing
