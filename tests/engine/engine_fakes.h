#pragma once

#include <QFileInfo>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/host_bridge_client.h"
#include "core/messenger/messenger_link.h"
#include "core/platform/scheduler.h"
#include "core/platform/url_opener.h"
#include "toolkit/method_channel.h"

namespace deskhand::testing {

// A link that records what the engine sends. Replies are recorded whether or not the link is
// up: dropping them is the real connection's business, not the engine's.
class CapturingLink : public MessengerLink {
public:
    struct Sent {
        std::string payload;
        std::optional<std::string> messageId;
        std::optional<std::string> destination;
    };

    bool isConnected() const override { return connected; }
    std::optional<std::string> keypadHostname() const override { return keypad; }
    void send(const std::string& payload, std::optional<std::string> messageId,
              std::optional<std::string> destination) override {
        sent.push_back({payload, std::move(messageId), std::move(destination)});
    }
    Broadcast<veltra::messenger::Message>& messages() override { return m_messages; }

    // Sets the state and announces it, as the connection does on every change.
    void announce(bool isUp) {
        connected = isUp;
        notifyListeners();
    }
    void publish(veltra::messenger::Message message) { m_messages.publish(std::move(message)); }
    std::vector<std::string> payloads() const {
        std::vector<std::string> out;
        for (const auto& s : sent)
            out.push_back(s.payload);
        return out;
    }

    bool connected = false;
    std::optional<std::string> keypad = std::string("phone");
    std::vector<Sent> sent;

private:
    Broadcast<veltra::messenger::Message> m_messages;
};

// The host bridge as seen on the channel "hostreach": answers each method with the reply set
// for it (default: not implemented) and records every call with the scheduler's time.
class FakeHostBridge : public toolkit::MethodCallDelegate {
public:
    struct Call {
        std::string method;
        toolkit::Value arguments;
        std::int64_t atMs;
    };
    using Responder = std::function<toolkit::MethodResult(const toolkit::MethodCall&)>;

    explicit FakeHostBridge(Scheduler* clock = nullptr) : m_clock(clock) {}

    void handleMethodCall(const toolkit::MethodCall& call,
                          toolkit::ResultCallback result) override {
        calls.push_back({call.method, call.arguments, m_clock ? m_clock->nowMs() : 0});
        auto it = responders.find(call.method);
        result(it == responders.end() ? toolkit::MethodResult::notImplemented() : it->second(call));
    }

    void reply(const std::string& method, toolkit::MethodResult result) {
        responders[method] = [result](const toolkit::MethodCall&) { return result; };
    }
    void replyValue(const std::string& method, toolkit::Value value) {
        reply(method, toolkit::MethodResult::success(std::move(value)));
    }
    std::vector<std::string> methods() const {
        std::vector<std::string> out;
        for (const auto& c : calls)
            out.push_back(c.method);
        return out;
    }
    std::vector<Call> callsOf(const std::string& method) const {
        std::vector<Call> out;
        for (const auto& c : calls)
            if (c.method == method)
                out.push_back(c);
        return out;
    }

    std::map<std::string, Responder> responders;
    std::vector<Call> calls;

private:
    Scheduler* m_clock;
};

// Installs a fake bridge on the shared messenger's "hostreach" channel for its lifetime.
class InstalledBridge {
public:
    explicit InstalledBridge(Scheduler* clock = nullptr)
        : bridge(std::make_shared<FakeHostBridge>(clock)) {
        HostBridgeClient::channel().setMethodCallDelegate(bridge);
    }
    ~InstalledBridge() { HostBridgeClient::channel().setMethodCallDelegate(nullptr); }
    FakeHostBridge* operator->() const { return bridge.get(); }
    std::shared_ptr<FakeHostBridge> bridge;
};

// A URL opener that records what it was handed and accepts or refuses by answer.
class RecordingUrlOpener : public UrlOpener {
public:
    RecordingUrlOpener() { UrlOpener::setInstance(this); }
    ~RecordingUrlOpener() override { UrlOpener::setInstance(nullptr); }

    // With checkFiles a local file must exist, as for the real opener.
    bool canOpenUrl(const QUrl& url) const override {
        if (checkFiles && url.isLocalFile()) {
            return QFileInfo::exists(url.toLocalFile());
        }
        return answer;
    }
    bool openUrl(const QUrl& url, UrlOpenMode mode) override {
        opened.push_back({url, mode});
        return answer;
    }

    bool answer = true;
    bool checkFiles = false;
    std::vector<std::pair<QUrl, UrlOpenMode>> opened;
};

// Makes a ManualScheduler the program's scheduler for its lifetime.
class InstalledScheduler {
public:
    InstalledScheduler() { Scheduler::setInstance(&clock); }
    ~InstalledScheduler() { Scheduler::setInstance(nullptr); }
    ManualScheduler clock;
};

// An application map as the bridge sends it.
inline toolkit::Value appInfo(const std::string& name, const std::string& bundleId,
                              const std::string& pid = "100",
                              const std::string& icon = "aWNvbg==") {
    return toolkit::ValueMap{{"name", name},
                             {"bundleId", bundleId},
                             {"path", "/Applications/" + name + ".app"},
                             {"pid", pid},
                             {"icon", icon}};
}

// A tab map as the bridge sends it.
inline toolkit::Value tabInfo(const std::string& title, const std::string& url, int index,
                              bool isActive) {
    return toolkit::ValueMap{
        {"title", title}, {"url", url}, {"index", index}, {"isActive", isActive}};
}

inline veltra::messenger::Message keypadMessage(const std::string& payload,
                                                const std::string& messageId = "1700000000123") {
    veltra::messenger::Message m;
    m.set_message_id(messageId);
    m.set_to_hostname("mac");
    m.set_from_hostname("phone");
    m.set_payload(payload);
    return m;
}

}  // namespace deskhand::testing
