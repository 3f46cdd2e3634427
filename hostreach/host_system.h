#pragma once

// The OS seam of the host bridge: the few primitives of the desktop system that the bridge's
// logic is built from. Nothing here knows about channels, key names or scripts; a backend
// (system/mac, system/x11, system/stub, system/fake) implements it for one system.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostreach/hostreach_export.h"

namespace deskhand {

// A 16-bit virtual key code of the ANSI keyboard layout.
using KeyCode = std::uint16_t;
// A mask of keyboard event flags (Command 0x100000, Option 0x80000, ...).
using EventFlags = std::uint64_t;

// How an application takes part in the user interface.
enum class ActivationPolicy {
    Regular,     // an ordinary application: may appear in the Dock and have a menu bar
    Accessory,   // no Dock icon, may show windows
    Prohibited,  // background only
};

// One running application, as the workspace reports it.
class RunningApplication {
public:
    virtual ~RunningApplication() = default;
    virtual std::optional<std::string> localizedName() const = 0;
    virtual std::optional<std::string> bundleIdentifier() const = 0;
    // The file-system path of the application's bundle URL (no scheme).
    virtual std::optional<std::string> bundlePath() const = 0;
    virtual std::int32_t processIdentifier() const = 0;
    virtual ActivationPolicy activationPolicy() const = 0;
    // The application's icon drawn into a fresh square image of `side` points, encoded as PNG.
    // Empty when the application has no icon or any step of the encoding fails.
    virtual std::optional<std::vector<std::uint8_t>> iconPng(int side) const = 0;
};

// A keyboard event that has been created but not necessarily posted.
class KeyboardEvent {
public:
    virtual ~KeyboardEvent() = default;
    virtual KeyCode keyCode() const = 0;
    virtual bool isKeyDown() const = 0;
    virtual EventFlags flags() const = 0;
    // Replaces the event's flags.
    virtual void setFlags(EventFlags flags) = 0;
};

// An event that is only its data (no system event behind it), created without flags.
class PlainKeyboardEvent : public KeyboardEvent {
public:
    PlainKeyboardEvent(KeyCode code, bool down) : m_code(code), m_down(down) {}
    KeyCode keyCode() const override { return m_code; }
    bool isKeyDown() const override { return m_down; }
    EventFlags flags() const override { return m_flags; }
    void setFlags(EventFlags flags) override { m_flags = flags; }

private:
    KeyCode m_code;
    bool m_down;
    EventFlags m_flags = 0;
};

// Whether this process may send Apple events to (script) another application.
enum class AutomationPermission {
    Granted,
    Denied,            // the user refused it; only the system's settings can change that
    NotDetermined,     // not asked yet: the system asks the user on the first script
    TargetNotRunning,  // the application is not running, so the system cannot tell
    NotApplicable,     // this system has no such permission
};

// The system settings pages a missing permission is granted on.
enum class PrivacyPane { Accessibility, Automation };

// One representation of a pasteboard item: a type identifier and its bytes.
struct PasteboardRepresentation {
    std::string type;
    std::vector<std::uint8_t> data;
    bool operator==(const PasteboardRepresentation&) const = default;
};

// One pasteboard item with every type it offers, in the order the pasteboard gives them.
struct PasteboardItem {
    std::vector<PasteboardRepresentation> representations;
    bool operator==(const PasteboardItem&) const = default;

    const PasteboardRepresentation* find(const std::string& type) const {
        for (const auto& r : representations) {
            if (r.type == type) {
                return &r;
            }
        }
        return nullptr;
    }
};

// The result of running a script: a descriptor tree (lists with items counted from 1, and
// values that can be read as text, integers or booleans).
class ScriptDescriptor {
public:
    virtual ~ScriptDescriptor() = default;
    // The number of items when the descriptor is a list; 0 otherwise.
    virtual int numberOfItems() const = 0;
    // Item `index` (from 1), or nullptr when there is none at that position.
    virtual std::unique_ptr<ScriptDescriptor> item(int index) const = 0;
    // The value as text, or empty when it has no text value.
    virtual std::optional<std::string> stringValue() const = 0;
    virtual std::int32_t int32Value() const = 0;
    virtual bool booleanValue() const = 0;
};

// What running a script gave: a result descriptor when the run succeeded; otherwise the error
// information's message, when there was error information holding a message text.
struct ScriptRun {
    std::unique_ptr<ScriptDescriptor> result;
    std::optional<std::string> errorMessage;
};

// One key of a keyboard layout: its virtual key code and the text it types with no modifier
// held (empty for keys that type nothing, such as a dead key).
struct LayoutKey {
    KeyCode keyCode;
    std::string text;
    bool operator==(const LayoutKey&) const = default;
};

class HOSTREACH_EXPORT HostSystem {
public:
    virtual ~HostSystem() = default;

    // The operating system's human-readable version string.
    virtual std::string operatingSystemVersionString() = 0;

    // Workspace.
    virtual std::unique_ptr<RunningApplication> frontmostApplication() = 0;
    virtual std::vector<std::unique_ptr<RunningApplication>> runningApplications() = 0;
    // Launches (or activates) the application with this bundle identifier; what the
    // workspace's launch call returned.
    virtual bool launchApplication(const std::string& bundleIdentifier,
                                   std::uint32_t launchOptions) = 0;
    // Whether an application with this bundle identifier is running. Systems that cannot tell
    // answer true (the caller then finds out by trying).
    virtual bool isApplicationRunning(const std::string& bundleIdentifier) = 0;
    // Asks to be told when the frontmost application may have changed: `onChange` runs on the
    // main thread, never from inside a call of this interface, after each activation the
    // system reports (more calls than changes are allowed; none is missed). A new observer
    // replaces the last one; an empty function removes it. False when this system cannot tell
    // (the caller then has to ask frontmostApplication() from time to time).
    virtual bool observeFrontmostApplication(std::function<void()> onChange) {
        (void)onChange;
        return false;
    }

    // Keyboard events. Creation may fail (nullptr). Posting goes to the HID event tap.
    virtual std::unique_ptr<KeyboardEvent> createKeyboardEvent(KeyCode keyCode, bool keyDown) = 0;
    virtual void postEvent(KeyboardEvent& event) = 0;

    // The active keyboard layout, for systems that read a virtual key code through it (macOS):
    // an identifier that changes when the user switches layouts, and what each key types. A
    // system that maps virtual key codes to its own keys by what they stand for (X11 does,
    // through the server's keymap) gives an empty identifier and no keys.
    virtual std::string keyboardLayoutId() { return {}; }
    virtual std::vector<LayoutKey> keyboardLayoutKeys() { return {}; }

    // Accessibility trust of this process (needed for synthetic events to reach other apps).
    virtual bool isProcessTrusted() = 0;
    // Asks the system to show its own prompt for the Accessibility permission. Systems
    // without such a prompt do nothing.
    virtual void promptForAccessibility() {}
    // Whether this process may script the application with this bundle identifier, asking
    // nobody. Systems without such a permission answer NotApplicable.
    virtual AutomationPermission automationPermission(const std::string& bundleIdentifier) {
        (void)bundleIdentifier;
        return AutomationPermission::NotApplicable;
    }
    // The address that opens the settings page for a permission, when the system has one.
    virtual std::optional<std::string> privacySettingsUrl(PrivacyPane pane) {
        (void)pane;
        return std::nullopt;
    }

    // The general pasteboard.
    virtual std::vector<PasteboardItem> pasteboardItems() = 0;
    virtual void clearPasteboard() = 0;
    // Writes these items (after a clear). False when the pasteboard refused them.
    virtual bool writePasteboardItems(const std::vector<PasteboardItem>& items) = 0;
    // A number that changes whenever the pasteboard's contents change, through this process or
    // any other (macOS: the pasteboard's change count; X11: a new owner of the selection).
    virtual std::int64_t pasteboardChangeCount() = 0;
    // Runs `work` on the main queue once another application has read what this process last
    // wrote to the pasteboard (since it was written), once the pasteboard has changed hands, or
    // at the latest `limit` from now. Where a paste reads the pasteboard before the paste
    // shortcut's events have been handled (macOS), that is at once: `work` runs before this
    // returns. On X11 a paste asks the owner of the selection for the data later, from the
    // pasting application's own event loop.
    virtual void afterPasteboardRead(std::chrono::milliseconds limit,
                                     std::function<void()> work) = 0;

    // Runs work on the main queue `delay` from now, after the current call has returned.
    virtual void scheduleOnMainQueue(std::chrono::milliseconds delay,
                                     std::function<void()> work) = 0;
    // Blocks the calling (main) thread.
    virtual void pause(std::chrono::microseconds duration) = 0;

    // Compiles and runs an AppleScript text, asking for the error information. Empty when the
    // script object could not be created.
    virtual std::optional<ScriptRun> runAppleScript(const std::string& source) = 0;
};

// The backend this library picks on this system, named for the console: "macOS",
// "X11 (display :0)", or "stub (no X11 display)" when no display can be opened.
struct HostBackend {
    std::shared_ptr<HostSystem> system;
    std::string name;
};
// One definition per backend family, chosen by the build: system/mac on Apple, system/x11
// (which falls back to system/stub) everywhere else.
HOSTREACH_EXPORT HostBackend createHostBackend();

// The system of createHostBackend().
HOSTREACH_EXPORT std::shared_ptr<HostSystem> createHostSystem();

}  // namespace deskhand
