#include "core/engine/host_bridge_client.h"

#include <algorithm>

#include "core/platform/channel_call.h"

namespace deskhand {

using hostchannel::Method;
using hostchannel::methodName;
using toolkit::MethodResult;
using toolkit::Value;
using toolkit::ValueList;
using toolkit::ValueMap;

HostBridgeError::HostBridgeError(std::string code, std::string message)
    : std::runtime_error("HostBridgeError(" + code + ", " + message + ")"),
      m_code(std::move(code)),
      m_message(std::move(message)) {}

std::optional<std::string> ApplicationMap::value(std::string_view key) const {
    const Value* v = m_map.find(key);
    if (!v) {
        return std::nullopt;
    }
    if (!v->isString()) {
        throw HostBridgeReplyError("Application value \"" + std::string(key) +
                                   "\" is not text: " + v->debugString());
    }
    return v->asString();
}

bool sameTabs(const std::vector<TabMap>& a, const std::vector<TabMap>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size()) {
            return false;
        }
        for (const auto& [key, value] : a[i]) {
            const Value* other = b[i].find(key);
            if (!other || *other != value) {
                return false;
            }
        }
    }
    return true;
}

namespace {

// The value of a success reply, or the failure that an error or not-implemented reply means.
Value successValue(MethodResult result, const char* method) {
    switch (result.kind()) {
        case MethodResult::Kind::Success:
            return result.value();
        case MethodResult::Kind::Error:
            throw HostBridgeError(result.errorCode(), result.errorMessage());
        case MethodResult::Kind::NotImplemented:
            break;
    }
    throw HostBridgeError(HostBridgeError::kNotImplemented,
                          std::string("No implementation found for method ") + method +
                              " on channel " + HostBridgeClient::kChannelName);
}

[[noreturn]] void wrongKind(const char* method, const char* expected, const Value& got) {
    throw HostBridgeReplyError(std::string("Unexpected reply to ") + method + ": expected " +
                               expected + ", got " + toolkit::kindName(got.kind()));
}

// The maps of a list reply, in order (moved out of the reply).
std::vector<ValueMap> mapList(Value& reply, const char* method) {
    std::vector<ValueMap> out;
    if (reply.isNull()) {
        return out;
    }
    if (!reply.isList()) {
        wrongKind(method, "a list", reply);
    }
    auto& list = reply.asList();
    for (const auto& element : list) {
        if (!element.isMap()) {
            wrongKind(method, "a list of maps", element);
        }
    }
    out.reserve(list.size());
    for (auto& element : list) {
        out.push_back(std::move(element.asMap()));
    }
    return out;
}

bool boolReply(const Value& reply, const char* method) {
    if (reply.isNull()) {
        return false;
    }
    if (!reply.isBool()) {
        wrongKind(method, "a boolean", reply);
    }
    return reply.asBool();
}

}  // namespace

Task<bool> HostBridgeClient::booleanCall(Method method, Value arguments) {
    const char* name = methodName(method);
    toolkit::MethodResult result = co_await callChannel(channel(), name, std::move(arguments));
    const Value reply = successValue(std::move(result), name);
    co_return boolReply(reply, name);
}

const toolkit::MethodChannel& HostBridgeClient::channel() {
    static const toolkit::MethodChannel* instance =
        new toolkit::MethodChannel(toolkit::Messenger::shared(), kChannelName);
    return *instance;
}

Task<std::optional<ApplicationMap>> HostBridgeClient::getActiveApplication() const {
    const char* method = methodName(Method::GetActiveApplication);
    Value reply = successValue(co_await callChannel(channel(), method), method);
    if (reply.isNull()) {
        co_return std::nullopt;
    }
    if (!reply.isMap()) {
        wrongKind(method, "a map", reply);
    }
    co_return ApplicationMap(std::move(reply.asMap()));
}

Task<std::vector<ApplicationMap>> HostBridgeClient::getRunningApplications() const {
    const char* method = methodName(Method::GetRunningApplications);
    Value reply = successValue(co_await callChannel(channel(), method), method);
    std::vector<ApplicationMap> out;
    for (auto& map : mapList(reply, method)) {
        out.emplace_back(std::move(map));
    }
    co_return out;
}

Task<std::vector<TabMap>> HostBridgeClient::getChromeTabsInfo() const {
    const char* method = methodName(Method::GetChromeTabsInfo);
    Value reply = successValue(co_await callChannel(channel(), method), method);
    co_return mapList(reply, method);
}

Task<bool> HostBridgeClient::activateApplication(std::string bundleId) const {
    return call(hostchannel::ActivateApplicationArgs{std::move(bundleId)});
}

Task<bool> HostBridgeClient::activateChromeTab(std::int64_t tabIndex) const {
    return call(hostchannel::ActivateChromeTabArgs{tabIndex});
}

Task<bool> HostBridgeClient::typeText(std::string text) const {
    const char* method = methodName(Method::TypeText);
    const std::shared_ptr<std::set<toolkit::CallId>> calls = m_typingCalls;
    toolkit::CallId id = 0;
    // (Arguments and callback are built apart: g++ 12 mishandles temporaries across co_await.)
    Value arguments = hostchannel::TypeTextArgs{std::move(text)}.toValue();
    ChannelCallAwaiter::SentCallback onSent = [calls, &id](toolkit::CallId sent) {
        id = sent;
        calls->insert(sent);
    };
    toolkit::MethodResult result =
        co_await callChannel(channel(), method, std::move(arguments), std::move(onSent));
    calls->erase(id);
    const Value reply = successValue(std::move(result), method);
    co_return boolReply(reply, method);
}

void HostBridgeClient::cancelTyping() const {
    // With every typing call of this instance answered, nothing of it is left to cancel.
    if (m_typingCalls->empty()) {
        return;
    }
    const std::set<toolkit::CallId> calls = std::move(*m_typingCalls);
    m_typingCalls->clear();
    bool reachedTheBridge = false;
    for (const toolkit::CallId id : calls) {
        if (!channel().messenger().withdrawCall(
                id, MethodResult::error(hostchannel::code::kCancelled,
                                        "Typing was cancelled before this text reached the "
                                        "bridge"))) {
            reachedTheBridge = true;
        }
    }
    if (reachedTheBridge) {
        // A call the bridge has and has not answered waits there for an earlier paste's
        // restore. The cancellation is delivered after every call sent before it; the count it
        // replies is not needed.
        channel().invokeMethod(methodName(Method::CancelTyping), Value(), nullptr);
    }
}

Task<bool> HostBridgeClient::simulateKeystroke(std::vector<std::string> keys,
                                               std::vector<std::string> modifiers) const {
    return call(hostchannel::SimulateKeystrokeArgs{std::move(keys), std::move(modifiers)});
}

Task<std::int64_t> HostBridgeClient::watchActiveApplication(
    std::optional<std::int64_t> since) const {
    const hostchannel::WatchActiveApplicationArgs args{since};
    const char* method = methodName(args.kMethod);
    Value reply = successValue(co_await callChannel(channel(), method, args.toValue()), method);
    const Value* serial = reply.isMap() ? reply.asMap().find(hostchannel::kSerial) : nullptr;
    if (!serial || !serial->isInt()) {
        wrongKind(method, "a map with an integer serial", reply);
    }
    co_return serial->asInt();
}

Task<HostPermissions> HostBridgeClient::getPermissions(bool promptForAccessibility) const {
    const hostchannel::GetPermissionsArgs args{promptForAccessibility};
    const char* method = methodName(args.kMethod);
    Value reply = successValue(co_await callChannel(channel(), method, args.toValue()), method);
    HostPermissions permissions;
    if (reply.isNull()) {
        co_return permissions;
    }
    if (!reply.isMap()) {
        wrongKind(method, "a map", reply);
    }
    const ValueMap& fields = reply.asMap();
    if (const Value* v = fields.find(hostchannel::permission::kAccessibility); v && v->isBool()) {
        permissions.accessibility = v->asBool();
    }
    if (const Value* v = fields.find(hostchannel::permission::kChromeAutomation);
        v && v->isString()) {
        permissions.chromeAutomation = v->asString();
    }
    if (const Value* v = fields.find(hostchannel::permission::kAccessibilitySettingsUrl);
        v && v->isString()) {
        permissions.accessibilitySettingsUrl = v->asString();
    }
    if (const Value* v = fields.find(hostchannel::permission::kAutomationSettingsUrl);
        v && v->isString()) {
        permissions.automationSettingsUrl = v->asString();
    }
    co_return permissions;
}

Json appRecord(const ApplicationMap& app, const std::optional<ApplicationMap>& frontmost) {
    const std::string bundleId = app.value("bundleId").value_or("");
    Json record = Json::object();
    record["id"] = bundleId;
    record["name"] = app.value("name").value_or("Unknown App");
    record["bundleId"] = bundleId;
    if (auto pid = app.value("pid")) {
        record["pid"] = std::move(*pid);
    } else {
        record["pid"] = nullptr;
    }
    record["isActive"] = frontmost.has_value() && frontmost->value("bundleId") == bundleId;
    if (auto icon = app.value("icon")) {
        record["icon"] = std::move(*icon);
    } else {
        record["icon"] = nullptr;
    }
    return record;
}

Json tabRecord(const TabMap& tab) {
    // A member that is absent or null takes its default.
    auto present = [&](std::string_view key) -> const Value* {
        const Value* v = tab.find(key);
        return v && !v->isNull() ? v : nullptr;
    };
    const Value* index = present("index");
    const Value* title = present("title");
    const Value* url = present("url");
    const Value* isActive = present("isActive");

    Json record = Json::object();
    record["id"] = index ? channelValueText(*index) : std::string("0");
    record["title"] = title ? jsonFromChannelValue(*title) : Json("Unknown Tab");
    record["url"] = url ? jsonFromChannelValue(*url) : Json("");
    record["index"] = index ? jsonFromChannelValue(*index) : Json(0);
    record["isActive"] = isActive ? jsonFromChannelValue(*isActive) : Json(false);
    return record;
}

}  // namespace deskhand
