#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/keypad_json.h"
#include "core/platform/task.h"
#include "toolkit/channel_value.h"
#include "toolkit/host_channel.h"
#include "toolkit/method_channel.h"

namespace deskhand {

// The host bridge answered a call with an error or with "not implemented". The text form
// carries the bridge's code and message: "HostBridgeError(APPLESCRIPT_ERROR, Failed to ...)".
class HostBridgeError : public std::runtime_error {
public:
    HostBridgeError(std::string code, std::string message);

    const std::string& code() const { return m_code; }
    const std::string& message() const { return m_message; }

    // The code used for a not-implemented reply.
    static constexpr const char* kNotImplemented = "NOT_IMPLEMENTED";

private:
    std::string m_code;
    std::string m_message;
};

// The bridge replied with a value of the wrong kind, or a record holds a value of the wrong kind.
class HostBridgeReplyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One application as the bridge describes it (keys "name", "bundleId", "path", "pid", "icon").
// Values are meant to be text; one that is not fails only when it is read.
class ApplicationMap {
public:
    ApplicationMap() = default;
    explicit ApplicationMap(toolkit::ValueMap map) : m_map(std::move(map)) {}

    // The value of key, or nothing when the key is absent. Throws HostBridgeReplyError when the
    // value is not text.
    std::optional<std::string> value(std::string_view key) const;
    const toolkit::ValueMap& raw() const { return m_map; }

private:
    toolkit::ValueMap m_map;
};

// One Chrome tab as the bridge describes it (keys "title", "url", "index", "isActive"), values
// of any kind.
using TabMap = toolkit::ValueMap;

// Two tab lists hold the same tabs: same length, and at each position the same keys with equal
// values (the keys' order does not matter).
bool sameTabs(const std::vector<TabMap>& a, const std::vector<TabMap>& b);

// What the bridge reports of the permissions its work depends on ("getPermissions").
struct HostPermissions {
    // Synthetic key events reach other applications (macOS: Accessibility; X11: XTest).
    bool accessibility = true;
    // Whether Google Chrome may be scripted: "granted", "denied", "notDetermined",
    // "notRunning" or "notApplicable" (a system without such a permission).
    std::string chromeAutomation = "notApplicable";
    // The system's settings pages for them, where it has such pages.
    std::optional<std::string> accessibilitySettingsUrl;
    std::optional<std::string> automationSettingsUrl;

    bool chromeAutomationDenied() const { return chromeAutomation == "denied"; }
    bool anythingMissing() const { return !accessibility || chromeAutomationDenied(); }
    bool operator==(const HostPermissions&) const = default;
};

// The core's side of the channel "hostreach". Every instance forwards to the one channel object
// on the shared messenger; the only state an instance holds is the list of its own "typeText"
// calls not yet answered, so that cancelTyping() can take them back. Each operation sends one
// call and completes with the decoded reply; an error or not-implemented reply throws
// HostBridgeError, a reply of the wrong kind HostBridgeReplyError.
class HostBridgeClient {
public:
    static constexpr const char* kChannelName = hostchannel::kChannelName;

    // Nothing when the bridge replies null.
    Task<std::optional<ApplicationMap>> getActiveApplication() const;
    // In the bridge's order; empty for a null reply.
    Task<std::vector<ApplicationMap>> getRunningApplications() const;
    // In the bridge's order; empty for a null reply.
    Task<std::vector<TabMap>> getChromeTabsInfo() const;
    // False for a null reply.
    Task<bool> activateApplication(std::string bundleId) const;
    Task<bool> activateChromeTab(std::int64_t tabIndex) const;
    Task<bool> typeText(std::string text) const;
    // Cancels the typing this instance asked for and that has not been done yet: a call still
    // on its way to the bridge is taken back, and the bridge answers the calls waiting there
    // (for an earlier paste's restore) without typing them. Each of those calls fails with
    // HostBridgeError "CANCELLED". Later calls type as usual.
    void cancelTyping() const;
    Task<bool> simulateKeystroke(std::vector<std::string> keys,
                                 std::vector<std::string> modifiers) const;
    // With promptForAccessibility the system is asked to show its Accessibility prompt when
    // that permission is missing. A null reply means nothing is known to be missing.
    Task<HostPermissions> getPermissions(bool promptForAccessibility = false) const;
    // The number of the bridge's last change of the frontmost application: at once without
    // `since` or when a later change has been seen, otherwise when the next one comes (the call
    // waits that long). Fails with NOT_SUPPORTED where the bridge is not told of changes.
    Task<std::int64_t> watchActiveApplication(std::optional<std::int64_t> since) const;

    // A call of the contract whose reply is a boolean (false for null), with its argument map
    // (a type of toolkit/host_channel.h): a new method of that kind needs no operation here.
    template <class Args>
    Task<bool> call(const Args& args) const {
        return booleanCall(Args::kMethod, args.toValue());
    }

    // The one channel object, created on first use on toolkit::Messenger::shared().
    static const toolkit::MethodChannel& channel();

private:
    static Task<bool> booleanCall(hostchannel::Method method, toolkit::Value arguments);
    // The identifiers of this instance's typing calls not yet answered (shared with the calls,
    // which may outlive the instance).
    std::shared_ptr<std::set<toolkit::CallId>> m_typingCalls =
        std::make_shared<std::set<toolkit::CallId>>();
};

// The keypad record of an application, against the frontmost application (members "id",
// "name", "bundleId", "pid", "isActive", "icon"). Throws HostBridgeReplyError when a value it
// reads is not text.
Json appRecord(const ApplicationMap& app, const std::optional<ApplicationMap>& frontmost);

// The keypad record of a tab (members "id", "title", "url", "index", "isActive").
Json tabRecord(const TabMap& tab);

}  // namespace deskhand
