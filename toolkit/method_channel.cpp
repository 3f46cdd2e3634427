#include "toolkit/method_channel.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <deque>
#include <functional>
#include <memory>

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

    // Context object: queued work dies with the messenger.
    QObject context;
    std::map<std::string, std::shared_ptr<MethodCallDelegate>> delegates;
    std::deque<std::function<void()>> pending;
    bool posted = false;
    // Tells a running drain that a delivery destroyed the messenger.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    ~Impl() { *alive = false; }

    void enqueue(std::function<void()> work) {
        pending.push_back(std::move(work));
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
            std::function<void()> work = std::move(pending.front());
            pending.pop_front();
            work();
            if (!*living) {
                return;
            }
        }
        if (!pending.empty()) {
            post();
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

void Messenger::invokeMethod(const std::string& channel, MethodCall call, ResultCallback onReply) {
    Impl* impl = d.get();
    // The reply goes back through the queue, once. The delegate may keep the callback past the
    // messenger's end: it then delivers nothing.
    auto answered = std::make_shared<bool>(false);
    auto deliver = [impl, living = std::weak_ptr<bool>(impl->alive), answered,
                    onReply = std::move(onReply)](MethodResult result) mutable {
        if (*answered || living.expired()) {
            return;
        }
        *answered = true;
        impl->enqueue([onReply = std::move(onReply), result = std::move(result)]() mutable {
            if (onReply)
                onReply(std::move(result));
        });
    };
    impl->enqueue([impl, channel, call = std::move(call), deliver = std::move(deliver)]() mutable {
        auto it = impl->delegates.find(channel);
        if (it == impl->delegates.end()) {
            deliver(MethodResult::notImplemented());
            return;
        }
        // Keep the delegate alive for the call even if it is replaced meanwhile.
        std::shared_ptr<MethodCallDelegate> delegate = it->second;
        delegate->handleMethodCall(call, std::move(deliver));
    });
}

Messenger& Messenger::shared() {
    static Messenger* instance = new Messenger();  // lives until the process exits
    return *instance;
}

Registrar& PluginRegistry::registrarForPlugin(const std::string& key) {
    auto& slot = m_registrars[key];
    if (!slot) {
        slot = std::make_unique<Registrar>(key, *m_messenger);
    }
    return *slot;
}

}  // namespace toolkit
