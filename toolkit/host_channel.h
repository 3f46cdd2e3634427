#pragma once

// The contract of the channel "hostreach" between the application core
// (core/engine/host_bridge_client) and the native host bridge (hostreach/): the method names,
// the argument keys, the error codes and, for each method that takes arguments, the argument map
// as one small type that the core encodes and the bridge decodes. Header-only, so that both
// sides share it while neither includes the other.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/channel_value.h"

namespace deskhand::hostchannel {

inline constexpr const char* kChannelName = "hostreach";

// Every method of the channel. kMethodNames gives each its name on the wire, in this order.
enum class Method {
    GetPlatformVersion,
    GetActiveApplication,
    ActivateApplication,
    GetRunningApplications,
    TypeText,
    CancelTyping,
    GetChromeTabsInfo,
    ActivateChromeTab,
    SimulateKeystroke,
    GetPermissions,
    WatchActiveApplication,
};

inline constexpr std::array<std::string_view, 11> kMethodNames = {
    "getPlatformVersion",
    "getActiveApplication",
    "activateApplication",
    "getRunningApplications",
    "typeText",
    "cancelTyping",
    "getChromeTabsInfo",
    "activateChromeTab",
    "simulateKeystroke",
    "getPermissions",
    "watchActiveApplication",
};
inline constexpr std::size_t kMethodCount = kMethodNames.size();
static_assert(static_cast<std::size_t>(Method::WatchActiveApplication) + 1 == kMethodCount,
              "every method has a name");

constexpr const char* methodName(Method method) {
    return kMethodNames[static_cast<std::size_t>(method)].data();
}

// The method with exactly this name (case-sensitive); nothing for a name not in the contract.
constexpr std::optional<Method> methodNamed(std::string_view name) {
    for (std::size_t i = 0; i < kMethodCount; ++i) {
        if (kMethodNames[i] == name) {
            return static_cast<Method>(i);
        }
    }
    return std::nullopt;
}

// Argument keys.
namespace key {
inline constexpr const char* kBundleId = "bundleId";
inline constexpr const char* kText = "text";
inline constexpr const char* kTabIndex = "tabIndex";
inline constexpr const char* kKeys = "keys";
inline constexpr const char* kModifiers = "modifiers";
inline constexpr const char* kPromptForAccessibility = "promptForAccessibility";
inline constexpr const char* kSince = "since";
}  // namespace key

inline constexpr std::array<std::string_view, 7> kArgumentKeys = {
    key::kBundleId, key::kText,      key::kTabIndex,
    key::kKeys,     key::kModifiers, key::kPromptForAccessibility,
    key::kSince,
};

// The member of the "watchActiveApplication" reply: the number of the last change of the
// frontmost application the bridge has seen (it only grows; 0 before the first).
inline constexpr const char* kSerial = "serial";

// Members of the "getPermissions" reply.
namespace permission {
inline constexpr const char* kAccessibility = "accessibility";
inline constexpr const char* kChromeAutomation = "chromeAutomation";
inline constexpr const char* kAccessibilitySettingsUrl = "accessibilitySettingsUrl";
inline constexpr const char* kAutomationSettingsUrl = "automationSettingsUrl";
}  // namespace permission

// Error codes of the bridge's error replies.
namespace code {
inline constexpr const char* kInvalidArguments = "INVALID_ARGUMENTS";
inline constexpr const char* kNoActiveApp = "NO_ACTIVE_APP";
inline constexpr const char* kEmptyText = "EMPTY_TEXT";
inline constexpr const char* kAccessibilityPermissionRequired = "ACCESSIBILITY_PERMISSION_REQUIRED";
inline constexpr const char* kTypeFailed = "TYPE_FAILED";
inline constexpr const char* kTextTooLong = "TEXT_TOO_LONG";
inline constexpr const char* kAppleScriptError = "APPLESCRIPT_ERROR";
inline constexpr const char* kInvalidModifier = "INVALID_MODIFIER";
inline constexpr const char* kInvalidKey = "INVALID_KEY";
inline constexpr const char* kEventCreationFailed = "EVENT_CREATION_FAILED";
inline constexpr const char* kTooManyKeys = "TOO_MANY_KEYS";
// A "typeText" call that was still waiting when "cancelTyping" came (or that its caller took
// back before it reached the bridge): nothing of it was typed.
inline constexpr const char* kCancelled = "CANCELLED";
// The bridge failed inside (or shut down) before it could answer.
inline constexpr const char* kHostFailure = "HOST_FAILURE";
// The system does not tell the bridge of changes of the frontmost application.
inline constexpr const char* kNotSupported = "NOT_SUPPORTED";
}  // namespace code

namespace detail {

inline const toolkit::Value* member(const toolkit::Value& arguments, const char* name) {
    return arguments.isMap() ? arguments.asMap().find(name) : nullptr;
}

inline toolkit::ValueList textList(const std::vector<std::string>& texts) {
    toolkit::ValueList out;
    out.reserve(texts.size());
    for (const auto& t : texts) {
        out.emplace_back(t);
    }
    return out;
}

inline std::vector<std::string> texts(const toolkit::ValueList& list) {
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const auto& v : list) {
        out.push_back(v.asString());
    }
    return out;
}

}  // namespace detail

// The argument maps. Each type names its method, encodes itself (toValue, keys in the order
// given) and decodes a received value (from: nothing when a required key is missing or of the
// wrong kind; the bridge then answers INVALID_ARGUMENTS with kInvalidMessage).

struct ActivateApplicationArgs {
    static constexpr Method kMethod = Method::ActivateApplication;
    static constexpr const char* kInvalidMessage = "Bundle ID is required";
    std::string bundleId;

    toolkit::Value toValue() const { return toolkit::ValueMap{{key::kBundleId, bundleId}}; }
    static std::optional<ActivateApplicationArgs> from(const toolkit::Value& arguments) {
        const toolkit::Value* v = detail::member(arguments, key::kBundleId);
        if (!v || !v->isString()) {
            return std::nullopt;
        }
        return ActivateApplicationArgs{v->asString()};
    }
};

struct TypeTextArgs {
    static constexpr Method kMethod = Method::TypeText;
    static constexpr const char* kInvalidMessage = "Text is required";
    std::string text;

    toolkit::Value toValue() const { return toolkit::ValueMap{{key::kText, text}}; }
    static std::optional<TypeTextArgs> from(const toolkit::Value& arguments) {
        const toolkit::Value* v = detail::member(arguments, key::kText);
        if (!v || !v->isString()) {
            return std::nullopt;
        }
        return TypeTextArgs{v->asString()};
    }
};

struct ActivateChromeTabArgs {
    static constexpr Method kMethod = Method::ActivateChromeTab;
    static constexpr const char* kInvalidMessage = "Tab index is required";
    std::int64_t tabIndex = 0;

    toolkit::Value toValue() const { return toolkit::ValueMap{{key::kTabIndex, tabIndex}}; }
    static std::optional<ActivateChromeTabArgs> from(const toolkit::Value& arguments) {
        const toolkit::Value* v = detail::member(arguments, key::kTabIndex);
        if (!v || !v->isInt()) {
            return std::nullopt;
        }
        return ActivateChromeTabArgs{v->asInt()};
    }
};

// "keys" is required; "modifiers" is optional: missing or not a list of text, it is empty.
struct SimulateKeystrokeArgs {
    static constexpr Method kMethod = Method::SimulateKeystroke;
    static constexpr const char* kInvalidMessage = "Keys array is required";
    std::vector<std::string> keys;
    std::vector<std::string> modifiers;

    toolkit::Value toValue() const {
        toolkit::ValueMap map;
        map.set(key::kKeys, detail::textList(keys));
        map.set(key::kModifiers, detail::textList(modifiers));
        return map;
    }
    static std::optional<SimulateKeystrokeArgs> from(const toolkit::Value& arguments) {
        const toolkit::Value* k = detail::member(arguments, key::kKeys);
        if (!k || !k->isStringList()) {
            return std::nullopt;
        }
        SimulateKeystrokeArgs args;
        args.keys = detail::texts(k->asList());
        if (const toolkit::Value* m = detail::member(arguments, key::kModifiers);
            m && m->isStringList()) {
            args.modifiers = detail::texts(m->asList());
        }
        return args;
    }
};

// Optional "promptForAccessibility": anything but true means no prompt. Never refused.
struct GetPermissionsArgs {
    static constexpr Method kMethod = Method::GetPermissions;
    static constexpr const char* kInvalidMessage = "";
    bool promptForAccessibility = false;

    toolkit::Value toValue() const {
        toolkit::ValueMap map;
        if (promptForAccessibility) {
            map.set(key::kPromptForAccessibility, true);
        }
        return map;
    }
    static std::optional<GetPermissionsArgs> from(const toolkit::Value& arguments) {
        const toolkit::Value* v = detail::member(arguments, key::kPromptForAccessibility);
        return GetPermissionsArgs{v && v->isBool() && v->asBool()};
    }
};

// A watch of the frontmost application: answered {"serial": n} once the bridge has seen a
// change numbered above "since" (at once when it has, and when "since" is missing or null),
// otherwise at the next change. Optional "since": an integer; another kind is refused.
struct WatchActiveApplicationArgs {
    static constexpr Method kMethod = Method::WatchActiveApplication;
    static constexpr const char* kInvalidMessage = "Since must be a change number";
    std::optional<std::int64_t> since;

    toolkit::Value toValue() const {
        toolkit::ValueMap map;
        if (since) {
            map.set(key::kSince, *since);
        }
        return map;
    }
    static std::optional<WatchActiveApplicationArgs> from(const toolkit::Value& arguments) {
        const toolkit::Value* v = detail::member(arguments, key::kSince);
        if (!v || v->isNull()) {
            return WatchActiveApplicationArgs{};
        }
        if (!v->isInt()) {
            return std::nullopt;
        }
        return WatchActiveApplicationArgs{v->asInt()};
    }
};

}  // namespace deskhand::hostchannel
