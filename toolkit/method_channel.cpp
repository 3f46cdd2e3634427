#include "toolkit/method_channel.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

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

struct Messenger::Impl {
    // Context object: queued work dies with the messenger.
    QObject context;
    std::map<std::string, std::shared_ptr<MethodCallDelegate>> delegates;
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
    QObject* context = &d->context;
    // The reply goes back through the event loop, once.
    auto answered = std::make_shared<bool>(false);
    auto deliver = [context, answered, onReply = std::move(onReply)](MethodResult result) mutable {
        if (*answered) {
            return;
        }
        *answered = true;
        QMetaObject::invokeMethod(
            context,
            [onReply = std::move(onReply), result = std::move(result)]() mutable {
                if (onReply)
                    onReply(std::move(result));
            },
            Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(
        context,
        [this, channel, call = std::move(call), deliver = std::move(deliver)]() mutable {
            auto it = d->delegates.find(channel);
            if (it == d->delegates.end()) {
                deliver(MethodResult::notImplemented());
                return;
            }
            // Keep the delegate alive for the call even if it is replaced meanwhile.
            std::shared_ptr<MethodCallDelegate> delegate = it->second;
            delegate->handleMethodCall(call, std::move(deliver));
        },
        Qt::QueuedConnection);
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
