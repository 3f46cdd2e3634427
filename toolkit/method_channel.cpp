#include "toolkit/method_channel.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace toolkit {

std::string MethodResult::debugString() const {
    switch (m_kind) {
        case Kind::Success:
            return "success(" + m_value.debugString() + ")";
        case Kind::Error:
            return "error(" + m_code + ", " + m_message + ", " + m_details.debugString() + ")";
        case Kind::NotImplemented:
            return "notImplemented";
    }
    return "?";
}

// Every delivery (a call to its delegate, a reply to its caller) goes through one queue that
// the event loop drains in order. One posted event serves everything queued until the queue is
// empty, so a call answered at once and the caller's next call cost no further wake-ups of the
// loop; a drain stops after kBatch deliveries and leaves the rest to a later turn, so other
// events are not starved.
struct Messenger::Impl {
    static constexpr int kBatch = 256;

    // One call in flight: what was asked, who waits for the answer, and the answer once given.
    struct PendingCall {
        CallId id;
        Impl* messenger;
        std::weak_ptr<bool> messengerAlive;
        std::string channel;
        MethodCall call;
        ResultCallback onReply;
        std::optional<MethodResult> result;  // the first answer; later ones are dropped
    };

    struct Delivery {
        std::shared_ptr<PendingCall> call;
        bool isReply;  // else the call goes to its delegate
    };

    // Context object: queued work dies with the messenger.
    QObject context;
    std::map<std::string, std::shared_ptr<MethodCallDelegate>> delegates;
    std::deque<Delivery> pending;
    // Calls not yet handed to their delegate, which can still be withdrawn.
    std::map<CallId, std::weak_ptr<PendingCall>> undelivered;
    CallId lastId = 0;
    bool posted = false;
    // Tells a running drain, and answers given late, that the messenger is gone.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    ~Impl() { *alive = false; }

    void enqueue(std::shared_ptr<PendingCall> call, bool isReply) {
        pending.push_back(Delivery{std::move(call), isReply});
        post();
    }

    void post() {
        if (posted) {
            return;
        }
        posted = true;
        QMetaObject::invokeMethod(
            &context, [this] { drain(); }, Qt::QueuedConnection);
    }

    void drain() {
        posted = false;
        const std::shared_ptr<bool> living = alive;
        for (int n = 0; n < kBatch && !pending.empty(); ++n) {
            Delivery delivery = std::move(pending.front());
            pending.pop_front();
            if (delivery.isReply) {
                reply(*delivery.call);
            } else {
                dispatch(std::move(delivery.call));
            }
            if (!*living) {
                return;
            }
        }
        if (!pending.empty()) {
            post();
        }
    }

    void dispatch(std::shared_ptr<PendingCall> call) {
        undelivered.erase(call->id);
        if (call->result) {
            // Withdrawn: its caller gets the reply it was given instead.
            enqueue(std::move(call), true);
            return;
        }
        const auto it = delegates.find(call->channel);
        if (it == delegates.end()) {
            call->result.emplace(MethodResult::notImplemented());
            enqueue(std::move(call), true);
            return;
        }
        // Keep the delegate alive for the call even if it is replaced meanwhile.
        std::shared_ptr<MethodCallDelegate> delegate = it->second;
        const MethodCall& asked = call->call;
        delegate->handleMethodCall(asked, [call](MethodResult result) {
            // The delegate may answer after the messenger's end: then nothing is delivered.
            if (call->result || call->messengerAlive.expired()) {
                return;
            }
            call->result.emplace(std::move(result));
            call->messenger->enqueue(call, true);
        });
    }

    static void reply(PendingCall& call) {
        ResultCallback onReply = std::move(call.onReply);
        if (onReply) {
            onReply(std::move(*call.result));
        }
    }
};

Messenger::Messenger() : d(std::make_unique<Impl>()) {}
Messenger::~Messenger() = default;

void Messenger::setMethodCallDelegate(const std::string& channel,
                                      std::shared_ptr<MethodCallDelegate> delegate) {
    if (delegate) {
        d->delegates[channel] = std::move(delegate);
    } else {
        d->delegates.erase(channel);
    }
}

bool Messenger::hasDelegate(const std::string& channel) const {
    return d->delegates.count(channel) != 0;
}

CallId Messenger::invokeMethod(const std::string& channel, MethodCall call,
                               ResultCallback onReply) {
    const CallId id = ++d->lastId;
    auto pending = std::make_shared<Impl::PendingCall>(Impl::PendingCall{
        id, d.get(), d->alive, channel, std::move(call), std::move(onReply), std::nullopt});
    d->undelivered.emplace(id, pending);
    d->enqueue(std::move(pending), false);
    return id;
}

bool Messenger::withdrawCall(CallId id, MethodResult reply) {
    const auto it = d->undelivered.find(id);
    if (it == d->undelivered.end()) {
        return false;
    }
    const std::shared_ptr<Impl::PendingCall> call = it->second.lock();
    d->undelivered.erase(it);
    if (!call || call->result) {
        return false;
    }
    // Its delivery is still queued: there it turns into this reply.
    call->result.emplace(std::move(reply));
    return true;
}

Messenger& Messenger::shared() {
    static Messenger* instance = new Messenger();  // lives until the process exits
    return *instance;
}

Registrar& PluginRegistry::registrarForPlugin(const std::string& key) {
    auto& slot = m_registrars[key];
    if (!slot) {
        slot = std::make_unique<Registrar>(key, *m_messenger);
        m_order.push_back(key);
    }
    return *slot;
}

}  // namespace toolkit
