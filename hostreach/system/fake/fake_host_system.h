#pragma once

// A desktop system made of plain data, for tests: applications, a pasteboard and script
// results set by the test; every posted key event, pause, pasteboard change and scheduled
// piece of work recorded in order; any step can be told to fail. Pauses move a virtual clock
// instead of sleeping, and work scheduled on the main queue runs when the test says so.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hostreach/host_system.h"

namespace deskhand {

struct FakeApplication {
    std::optional<std::string> name;
    std::optional<std::string> bundleId;
    std::optional<std::string> bundlePath;
    std::int32_t pid = 0;
    ActivationPolicy policy = ActivationPolicy::Regular;
    // The PNG the icon encodes to; empty when the application has no icon.
    std::optional<std::vector<std::uint8_t>> iconPng;
};

// A script result: lists (whose items may be missing), text, integers, booleans, or a value
// of none of these kinds.
class FakeDescriptor {
public:
    static FakeDescriptor list(std::vector<std::optional<FakeDescriptor>> items);
    static FakeDescriptor text(std::string value);
    static FakeDescriptor integer(std::int32_t value);
    static FakeDescriptor boolean(bool value);
    static FakeDescriptor none();

    // A list that claims more items than it holds (the items beyond are missing).
    FakeDescriptor withItemCount(int count) const;

    enum class Kind { List, Text, Integer, Boolean, None };
    Kind kind = Kind::None;
    std::vector<std::optional<FakeDescriptor>> items;
    std::optional<int> itemCount;
    std::string textValue;
    std::int32_t intValue = 0;
    bool boolValue = false;
};

class FakeHostSystem : public HostSystem {
public:
    FakeHostSystem();
    ~FakeHostSystem() override;

    // --- what the system holds
    void setOperatingSystemVersion(std::string version) { m_osVersion = std::move(version); }
    void setFrontmostApplication(std::optional<FakeApplication> app) { m_frontmost = app; }
    // Another application comes to the front (none: nothing is in front), and the observer of
    // the frontmost application hears of it, as the system tells it.
    void activate(std::optional<FakeApplication> app);
    // Whether the system tells of activations at all (it does unless set otherwise).
    void setReportsActivations(bool reports) { m_reportsActivations = reports; }
    bool hasFrontmostObserver() const { return static_cast<bool>(m_frontmostObserver); }
    void setRunningApplications(std::vector<FakeApplication> apps) { m_running = apps; }
    // How many application icons have been drawn (and encoded) so far.
    int iconsDrawn() const { return m_iconsDrawn; }
    void setLaunchResult(bool result) { m_launchResult = result; }
    void setTrusted(bool trusted) { m_trusted = trusted; }
    void setAutomationPermission(AutomationPermission permission) { m_automation = permission; }
    // Settings pages: none unless set (as on a system without them).
    void setPrivacySettingsUrl(PrivacyPane pane, std::optional<std::string> url) {
        m_settingsUrls[static_cast<int>(pane)] = std::move(url);
    }
    // How many times the Accessibility prompt was asked for.
    int accessibilityPrompts() const { return m_accessibilityPrompts; }
    // What another application (or the user) puts on the pasteboard: a change like any other.
    void setPasteboard(std::vector<PasteboardItem> items);
    const std::vector<PasteboardItem>& pasteboard() const { return m_pasteboard; }
    // Whether pastes read the pasteboard later (as on X11): afterPasteboardRead then holds its
    // work until readPasteboard(), setPasteboard() or its limit on the virtual clock, and logs
    // "wait for a reader 2000ms". By default written contents count as read at once (macOS).
    void setReadersComeLater(bool later) { m_readersComeLater = later; }
    // Another application reads the pasteboard: the work waiting for a reader runs.
    void readPasteboard();
    // The pasteboard's plain string, if an item has one.
    std::optional<std::string> pasteboardString() const;

    // Applications count as running unless set otherwise here.
    void setApplicationRunning(const std::string& bundleId, bool running) {
        if (running) {
            m_notRunning.erase(bundleId);
        } else {
            m_notRunning.insert(bundleId);
        }
    }
    // The active keyboard layout (none by default: codes are taken as they are).
    void setKeyboardLayout(std::string id, std::vector<LayoutKey> keys) {
        m_layoutId = std::move(id);
        m_layoutKeys = std::move(keys);
    }
    // How often the layout's keys were read.
    int layoutReads() const { return m_layoutReads; }

    // --- scripts: every text run, and what the next runs give
    const std::vector<std::string>& scripts() const { return m_scripts; }
    void setScriptResult(FakeDescriptor result);
    void setScriptError(std::optional<std::string> message);
    void failScriptCreation() { m_scriptCreationFails = true; }

    // --- faults
    // Key event creation fails whenever the predicate holds.
    void failEventCreation(std::function<bool(KeyCode keyCode, bool keyDown)> predicate) {
        m_eventFails = std::move(predicate);
    }
    void failEventCreation(KeyCode keyCode, bool keyDown);
    // The next `count` pasteboard writes are refused (the pasteboard stays as the clear left it).
    void failPasteboardWrites(int count = 1) { m_failingWrites = count; }

    // --- the record: "down 55", "up 17 cmd+shift", "pause 10000us", "pasteboard clear",
    // "pasteboard write [text "abc" transient concealed typed]", "pasteboard write refused",
    // "schedule 100ms", "launch com.example options 0x10000", "applescript",
    // "accessibility prompt", "automation check com.google.Chrome"
    const std::vector<std::string>& log() const { return m_log; }
    // Only the posted key events of the log.
    std::vector<std::string> keyEvents() const;
    void clearLog() { m_log.clear(); }
    static std::string describeFlags(EventFlags flags);
    static std::string describeItems(const std::vector<PasteboardItem>& items);
    static PasteboardItem stringItem(const std::string& text);

    // --- time and the main queue
    std::chrono::microseconds now() const { return m_now; }
    std::size_t pendingWork() const { return m_queue.size(); }
    // Runs every scheduled piece of work (and what it schedules) in time order.
    void runMainQueue();
    // Moves the clock on, running the work that falls due on the way.
    void advance(std::chrono::microseconds duration);

    // --- HostSystem
    std::string operatingSystemVersionString() override { return m_osVersion; }
    std::unique_ptr<RunningApplication> frontmostApplication() override;
    std::vector<std::unique_ptr<RunningApplication>> runningApplications() override;
    bool launchApplication(const std::string& bundleIdentifier,
                           std::uint32_t launchOptions) override;
    bool observeFrontmostApplication(std::function<void()> onChange) override;
    bool isApplicationRunning(const std::string& bundleIdentifier) override {
        return m_notRunning.count(bundleIdentifier) == 0;
    }
    std::string keyboardLayoutId() override { return m_layoutId; }
    std::vector<LayoutKey> keyboardLayoutKeys() override {
        ++m_layoutReads;
        return m_layoutKeys;
    }
    std::int64_t pasteboardChangeCount() override { return m_changeCount; }
    std::unique_ptr<KeyboardEvent> createKeyboardEvent(KeyCode keyCode, bool keyDown) override;
    void postEvent(KeyboardEvent& event) override;
    bool isProcessTrusted() override { return m_trusted; }
    void promptForAccessibility() override;
    AutomationPermission automationPermission(const std::string& bundleIdentifier) override;
    std::optional<std::string> privacySettingsUrl(PrivacyPane pane) override {
        return m_settingsUrls[static_cast<int>(pane)];
    }
    std::vector<PasteboardItem> pasteboardItems() override { return m_pasteboard; }
    void clearPasteboard() override;
    bool writePasteboardItems(const std::vector<PasteboardItem>& items) override;
    void afterPasteboardRead(std::chrono::milliseconds limit, std::function<void()> work) override;
    void scheduleOnMainQueue(std::chrono::milliseconds delay, std::function<void()> work) override;
    void pause(std::chrono::microseconds duration) override;
    std::optional<ScriptRun> runAppleScript(const std::string& source) override;

private:
    struct Scheduled {
        std::chrono::microseconds due;
        std::uint64_t order;
        std::function<void()> work;
    };
    bool runNextDue(std::optional<std::chrono::microseconds> until);
    // Runs the work waiting for a reader (all of it, or the one piece with this number).
    void releaseReadWaiters(std::optional<std::uint64_t> only = std::nullopt);

    struct ReadWaiter {
        std::uint64_t number;
        std::function<void()> work;
    };

    std::string m_osVersion = "Version 14.4.1 (Build 23E224)";
    std::optional<FakeApplication> m_frontmost;
    bool m_reportsActivations = true;
    std::function<void()> m_frontmostObserver;
    int m_iconsDrawn = 0;
    std::vector<FakeApplication> m_running;
    bool m_launchResult = true;
    bool m_trusted = true;
    AutomationPermission m_automation = AutomationPermission::NotApplicable;
    std::optional<std::string> m_settingsUrls[2];
    int m_accessibilityPrompts = 0;
    std::vector<PasteboardItem> m_pasteboard;
    std::int64_t m_changeCount = 0;
    bool m_readersComeLater = false;
    bool m_readSinceWrite = false;
    std::vector<ReadWaiter> m_readWaiters;
    std::set<std::string> m_notRunning;
    std::string m_layoutId;
    std::vector<LayoutKey> m_layoutKeys;
    int m_layoutReads = 0;
    std::vector<std::string> m_scripts;
    std::optional<FakeDescriptor> m_scriptResult;
    std::optional<std::string> m_scriptError;
    bool m_scriptCreationFails = false;
    std::function<bool(KeyCode, bool)> m_eventFails;
    int m_failingWrites = 0;
    std::vector<std::string> m_log;
    std::chrono::microseconds m_now{0};
    std::uint64_t m_nextOrder = 0;
    std::vector<Scheduled> m_queue;
};

}  // namespace deskhand
