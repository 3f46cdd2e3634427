#pragma once

// The native host bridge: answers the calls of the channel "hostreach" with the desktop
// system's running applications, synthetic key presses, typing and Google Chrome's tabs.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostreach/host_system.h"
#include "hostreach/hostreach_export.h"
#include "toolkit/host_channel.h"
#include "toolkit/method_channel.h"

namespace deskhand {

class KeyboardLayout;

// A key press that types one character: the key and the modifier flag masks held with it.
struct KeyInfo {
    KeyCode keyCode;
    std::vector<EventFlags> modifierFlags;
    bool operator==(const KeyInfo&) const = default;
};

class HOSTREACH_EXPORT HostreachPlugin : public toolkit::MethodCallDelegate {
public:
    static constexpr const char* kChannelName = hostchannel::kChannelName;
    // The workspace's default launch options (launch asynchronously).
    static constexpr std::uint32_t kLaunchOptions = 0x10000;
    // The side of the square image an application's icon is drawn into, in points.
    static constexpr int kIconSide = 64;
    // The reply of the key paths when synthetic events cannot reach other applications.
    static constexpr const char* kKeysNeedAccessibilityMessage =
        "This app needs Accessibility permissions to press keys. Please go to System "
        "Preferences > Security & Privacy > Privacy > Accessibility and add this app.";

    // Creates the channel "hostreach" on the registrar's messenger and registers one plugin
    // instance, over this system's backend, as its method-call delegate.
    static void registerWithRegistrar(toolkit::Registrar& registrar);
    // The same over a given backend (tests pass the fake system).
    static void registerWithRegistrar(toolkit::Registrar& registrar,
                                      std::shared_ptr<HostSystem> system);

    explicit HostreachPlugin(std::shared_ptr<HostSystem> system);
    // Answers the typing calls and the watches still waiting with an error.
    ~HostreachPlugin() override;
    HostreachPlugin(const HostreachPlugin&) = delete;
    HostreachPlugin& operator=(const HostreachPlugin&) = delete;

    // Replies to every call exactly once, before it returns; except that a "typeText" call made
    // while the text of an earlier paste still waits for its pasteboard restore is answered
    // later, once that restore has run (typing calls are carried out one after another), and
    // that a "watchActiveApplication" call with nothing new to tell is answered at the next
    // change of the frontmost application.
    void handleMethodCall(const toolkit::MethodCall& call, toolkit::ResultCallback result) override;

    // The reply to one call (what handleMethodCall sends).
    toolkit::MethodResult dispatch(const toolkit::MethodCall& call);

    // Application queries.
    toolkit::MethodResult getPlatformVersion();
    toolkit::MethodResult getActiveApplication();
    toolkit::MethodResult activateApplication(const std::string& bundleId);
    toolkit::MethodResult getRunningApplications();
    toolkit::ValueMap applicationInfo(const RunningApplication& app);
    // The base64 PNG icon of an application, drawn once per running process: the monitor asks
    // for the frontmost application twice a second, and drawing and encoding its icon each time
    // is most of what an idle program spends.
    std::string iconText(const RunningApplication& app);

    // Keyboard event synthesis.
    static std::optional<KeyCode> getKeyCode(const std::string& keyName);
    toolkit::MethodResult simulateKeystroke(const std::vector<std::string>& keys,
                                            const std::vector<std::string>& modifiers);
    bool pressKey(KeyCode keyCode, const std::vector<EventFlags>& modifierFlags);
    bool simulateCmdV();

    // Text typing.
    toolkit::MethodResult typeText(const std::string& text);
    // Answers every "typeText" call still waiting for an earlier paste's restore with
    // "CANCELLED", typing none of them; replies how many there were. Calls made afterwards
    // type as usual.
    toolkit::MethodResult cancelTyping();
    bool pasteTextViaClipboard(const std::string& text);
    bool pasteCharacter(const std::string& character);
    bool typeCharacter(const std::string& character);
    static std::optional<KeyInfo> getKeyInfoForCharacter(const std::string& character);

    // Permission health: {"accessibility": bool, "chromeAutomation": "granted" | "denied" |
    // "notDetermined" | "notRunning" | "notApplicable", and where the system has them
    // "accessibilitySettingsUrl" and "automationSettingsUrl"}. With promptForAccessibility
    // and no trust yet, the system is first asked to show its Accessibility prompt.
    toolkit::MethodResult getPermissions(bool promptForAccessibility);

    // Changes of the frontmost application, as the system tells them, numbered from 1 (0
    // before the first). {"serial": n} when a change numbered above `since` has been seen (or
    // there is no `since`); nothing when the caller has to wait for the next one; NOT_SUPPORTED
    // where the system does not tell. (dispatch() answers a watch that would wait with the
    // current number, as if it had been told at once.)
    std::optional<toolkit::MethodResult> watchActiveApplication(std::optional<std::int64_t> since);
    std::int64_t frontmostChangeSerial() const { return m_frontmostSerial; }

    // Google Chrome.
    toolkit::MethodResult getChromeTabsInfo();
    toolkit::MethodResult activateChromeTab(std::int64_t tabIndex);

private:
    struct ScriptOutcome {
        std::unique_ptr<ScriptDescriptor> result;
        std::string errorMessage;
    };
    ScriptOutcome runScript(const std::string& source);
    bool pasteThroughPasteboard(const std::string& text, std::chrono::milliseconds restoreDelay,
                                bool restoreWhenNothingSaved);
    // The code of the key that types `character` (a letter, digit or punctuation character of
    // the key tables) on the active layout; usCode when the layout has no such key or the
    // system maps codes itself. The layout is reverse-mapped once per layout change.
    KeyCode layoutKeyCode(std::string_view character, KeyCode usCode);
    // Runs the typing calls that waited, in order, until one leaves a restore pending.
    void runWaitingTypingCalls();

    // Typing's state, shared with the scheduled pasteboard restores.
    struct TypingState {
        HostreachPlugin* plugin = nullptr;  // null once the plugin is gone
        // Pasteboard restores scheduled and not yet run.
        int pendingRestores = 0;
        // The pasteboard's change count right after this bridge last wrote it.
        std::int64_t ownChangeCount = 0;
        struct Waiting {
            toolkit::MethodCall call;
            toolkit::ResultCallback result;
        };
        std::deque<Waiting> waiting;
        bool draining = false;
    };

    // The system told of a change of the frontmost application: the watches are answered.
    void frontmostChanged();

    std::shared_ptr<HostSystem> m_system;
    // Whether the system tells of activations, how many it has told of, and the calls waiting
    // for the next (the oldest is answered early when more than kMaxWatches wait: a watch whose
    // caller has gone is never answered otherwise).
    bool m_reportsFrontmost = false;
    std::int64_t m_frontmostSerial = 0;
    static constexpr std::size_t kMaxWatches = 8;
    std::deque<toolkit::ResultCallback> m_watches;
    std::shared_ptr<TypingState> m_typing;
    std::string m_layoutId;
    std::unique_ptr<KeyboardLayout> m_layout;
    // Icons by process, bundle identifier and path; emptied when it grows past kIconCacheSize.
    static constexpr std::size_t kIconCacheSize = 256;
    std::map<std::string, std::string> m_icons;
};

// Pasteboard type identifiers used by typing.
namespace pasteboardtypes {
// The plain string type (UTF-8 text).
inline constexpr const char* String = "public.utf8-plain-text";
// Markers that ask clipboard history tools not to keep or show an item (nspasteboard.org).
inline constexpr const char* Transient = "org.nspasteboard.TransientType";
inline constexpr const char* Concealed = "org.nspasteboard.ConcealedType";
// Marks text this bridge put on the pasteboard for a paste that is still to be undone.
inline constexpr const char* TypedText = "app.talvo.deskhand.typed-text";
}  // namespace pasteboardtypes

}  // namespace deskhand
