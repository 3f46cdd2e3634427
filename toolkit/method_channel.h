#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/channel_value.h"
#include "toolkit/toolkit_export.h"

namespace toolkit {

// One call on a named channel: a method name and one argument value.
struct MethodCall {
    std::string method;
    Value arguments;
};

// The answer to a method call: success with a value, an error with code, message and details,
// or the marker that the method is not implemented.
class MethodResult {
public:
    enum class Kind { Success, Error, NotImplemented };

    // A result that carries nothing yet reads as not-implemented.
    MethodResult() : m_kind(Kind::NotImplemented) {}

    static MethodResult success(Value value = Value()) {
        return MethodResult(Kind::Success, std::move(value), {}, {}, {});
    }
    static MethodResult error(std::string code, std::string message, Value details = Value()) {
        return MethodResult(Kind::Error, {}, std::move(code), std::move(message),
                            std::move(details));
    }
    static MethodResult notImplemented() {
        return MethodResult(Kind::NotImplemented, {}, {}, {}, {});
    }

    Kind kind() const { return m_kind; }
    bool isSuccess() const { return m_kind == Kind::Success; }
    bool isError() const { return m_kind == Kind::Error; }
    bool isNotImplemented() const { return m_kind == Kind::NotImplemented; }

    const Value& value() const { return m_value; }
    const std::string& errorCode() const { return m_code; }
    const std::string& errorMessage() const { return m_message; }
    const Value& errorDetails() const { return m_details; }

    bool operator==(const MethodResult& o) const {
        return m_kind == o.m_kind && m_value == o.m_value && m_code == o.m_code &&
               m_message == o.m_message && m_details == o.m_details;
    }

    std::string debugString() const;

private:
    MethodResult(Kind k, Value v, std::string c, std::string m, Value d)
        : m_kind(k),
          m_value(std::move(v)),
          m_code(std::move(c)),
          m_message(std::move(m)),
          m_details(std::move(d)) {}

    Kind m_kind;
    Value m_value;
    std::string m_code;
    std::string m_message;
    Value m_details;
};

// Called exactly once with the call's result.
using ResultCallback = std::function<void(MethodResult)>;

// Names one call sent with Messenger::invokeMethod (never 0).
using CallId = std::uint64_t;

// The receiving side of a channel: handles each call and answers it through the callback,
// exactly once, now or later (on the main event loop).
class MethodCallDelegate {
public:
    virtual ~MethodCallDelegate() = default;
    virtual void handleMethodCall(const MethodCall& call, ResultCallback result) = 0;
};

// Routes method calls by channel name to the delegate registered for it. All of it runs on the
// main event loop: a call is handed to its delegate from the event loop after the caller's
// invokeMethod has returned, and the reply reaches the caller from the event loop after the
// delegate's answer has returned, never from inside either. Deliveries keep their order.
class TOOLKIT_EXPORT Messenger {
public:
    Messenger();
    ~Messenger();
    Messenger(const Messenger&) = delete;
    Messenger& operator=(const Messenger&) = delete;

    // Installs (or, with nullptr, removes) the delegate of a channel. The messenger owns it.
    void setMethodCallDelegate(const std::string& channel,
                               std::shared_ptr<MethodCallDelegate> delegate);
    bool hasDelegate(const std::string& channel) const;

    // Sends a call. A channel without a delegate answers not-implemented. The reply is
    // delivered asynchronously; if the delegate answers more than once, only the first reply
    // is delivered.
    CallId invokeMethod(const std::string& channel, MethodCall call, ResultCallback onReply);
    // Takes back a call that has not been handed to its delegate yet: the delegate never sees
    // it, and its caller gets `reply` instead, delivered like any reply. False when the call
    // has already been handed over (or is unknown).
    bool withdrawCall(CallId id, MethodResult reply);

    // The messenger that the running program's plugins and core share.
    static Messenger& shared();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// A named channel on a messenger: the caller's handle.
class TOOLKIT_EXPORT MethodChannel {
public:
    MethodChannel(Messenger& messenger, std::string name)
        : m_messenger(&messenger), m_name(std::move(name)) {}

    const std::string& name() const { return m_name; }
    Messenger& messenger() const { return *m_messenger; }

    CallId invokeMethod(std::string method, Value arguments, ResultCallback onReply) const {
        return m_messenger->invokeMethod(
            m_name, MethodCall{std::move(method), std::move(arguments)}, std::move(onReply));
    }
    void setMethodCallDelegate(std::shared_ptr<MethodCallDelegate> delegate) const {
        m_messenger->setMethodCallDelegate(m_name, std::move(delegate));
    }

private:
    Messenger* m_messenger;
    std::string m_name;
};

// What a plugin is given at registration: the messenger, and a way to install the delegate of
// a named channel.
class TOOLKIT_EXPORT Registrar {
public:
    Registrar(std::string pluginKey, Messenger& messenger)
        : m_key(std::move(pluginKey)), m_messenger(&messenger) {}

    const std::string& pluginKey() const { return m_key; }
    Messenger& messenger() const { return *m_messenger; }
    void addMethodCallDelegate(std::shared_ptr<MethodCallDelegate> delegate,
                               const MethodChannel& channel) const {
        channel.setMethodCallDelegate(std::move(delegate));
    }

private:
    std::string m_key;
    Messenger* m_messenger;
};

// Hands out one registrar per plugin key. Registering a key twice returns the same registrar.
class TOOLKIT_EXPORT PluginRegistry {
public:
    explicit PluginRegistry(Messenger& messenger) : m_messenger(&messenger) {}

    Registrar& registrarForPlugin(const std::string& key);
    bool hasPlugin(const std::string& key) const { return m_registrars.count(key) != 0; }
    // The keys in the order their registrars were first handed out.
    const std::vector<std::string>& pluginKeys() const { return m_order; }
    Messenger& messenger() const { return *m_messenger; }

private:
    Messenger* m_messenger;
    std::map<std::string, std::unique_ptr<Registrar>> m_registrars;
    std::vector<std::string> m_order;
};

}  // namespace toolkit
