// The macOS backend: AppKit's workspace and pasteboard, CoreGraphics keyboard events,
// NSAppleScript, the accessibility trust check, the main dispatch queue and the active keyboard
// layout (Text Input Sources and UCKeyTranslate). Compiled with ARC.
#import <AppKit/AppKit.h>
#import <ApplicationServices/ApplicationServices.h>
#import <Carbon/Carbon.h>
#import <CoreGraphics/CoreGraphics.h>
#import <Foundation/Foundation.h>
#include <dispatch/dispatch.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "hostreach/host_system.h"

namespace deskhand {

namespace {

std::optional<std::string> toStdString(NSString* text) {
    if (text == nil) {
        return std::nullopt;
    }
    const char* utf8 = [text UTF8String];
    if (utf8 == nullptr) {
        return std::nullopt;
    }
    return std::string(utf8);
}

NSString* toNSString(const std::string& text) {
    return [[NSString alloc] initWithBytes:text.data()
                                    length:text.size()
                                  encoding:NSUTF8StringEncoding];
}

std::vector<std::uint8_t> toBytes(NSData* data) {
    const auto* begin = static_cast<const std::uint8_t*>([data bytes]);
    return std::vector<std::uint8_t>(begin, begin + [data length]);
}

// Owns one Core Foundation reference and releases it once.
template <class Ref>
class CFOwned {
public:
    explicit CFOwned(Ref ref) : m_ref(ref) {}
    ~CFOwned() {
        if (m_ref != nullptr) {
            CFRelease(m_ref);
        }
    }
    CFOwned(const CFOwned&) = delete;
    CFOwned& operator=(const CFOwned&) = delete;
    Ref get() const { return m_ref; }

private:
    Ref m_ref;
};

// A Core Foundation string as UTF-8.
std::optional<std::string> fromCFString(CFStringRef text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    const CFIndex capacity =
        CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8) + 1;
    std::string out(static_cast<std::size_t>(capacity), '\0');
    if (!CFStringGetCString(text, out.data(), capacity, kCFStringEncodingUTF8)) {
        return std::nullopt;
    }
    out.resize(std::strlen(out.c_str()));
    return out;
}

class MacRunningApplication : public RunningApplication {
public:
    explicit MacRunningApplication(NSRunningApplication* app) : m_app(app) {}

    std::optional<std::string> localizedName() const override {
        return toStdString([m_app localizedName]);
    }
    std::optional<std::string> bundleIdentifier() const override {
        return toStdString([m_app bundleIdentifier]);
    }
    std::optional<std::string> bundlePath() const override {
        NSURL* url = [m_app bundleURL];
        return url == nil ? std::nullopt : toStdString([url path]);
    }
    std::int32_t processIdentifier() const override { return [m_app processIdentifier]; }
    ActivationPolicy activationPolicy() const override {
        switch ([m_app activationPolicy]) {
            case NSApplicationActivationPolicyRegular:
                return ActivationPolicy::Regular;
            case NSApplicationActivationPolicyAccessory:
                return ActivationPolicy::Accessory;
            default:
                return ActivationPolicy::Prohibited;
        }
    }

    std::optional<std::vector<std::uint8_t>> iconPng(int side) const override {
        @autoreleasepool {
            NSImage* icon = [m_app icon];
            if (icon == nil) {
                return std::nullopt;
            }
            NSImage* square = [[NSImage alloc] initWithSize:NSMakeSize(side, side)];
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
            [square lockFocus];
            [icon drawInRect:NSMakeRect(0, 0, side, side)];
            [square unlockFocus];
#pragma clang diagnostic pop
            NSData* tiff = [square TIFFRepresentation];
            if (tiff == nil) {
                return std::nullopt;
            }
            NSBitmapImageRep* bitmap = [NSBitmapImageRep imageRepWithData:tiff];
            if (bitmap == nil) {
                return std::nullopt;
            }
            NSData* png = [bitmap representationUsingType:NSBitmapImageFileTypePNG properties:@{}];
            if (png == nil) {
                return std::nullopt;
            }
            return toBytes(png);
        }
    }

private:
    NSRunningApplication* m_app;
};

class MacKeyboardEvent : public KeyboardEvent {
public:
    MacKeyboardEvent(CGEventRef event, KeyCode code, bool down)
        : m_event(event), m_code(code), m_down(down) {}

    KeyCode keyCode() const override { return m_code; }
    bool isKeyDown() const override { return m_down; }
    EventFlags flags() const override { return CGEventGetFlags(m_event.get()); }
    void setFlags(EventFlags flags) override {
        CGEventSetFlags(m_event.get(), static_cast<CGEventFlags>(flags));
    }
    CGEventRef event() const { return m_event.get(); }

private:
    CFOwned<CGEventRef> m_event;
    KeyCode m_code;
    bool m_down;
};

class MacScriptDescriptor : public ScriptDescriptor {
public:
    explicit MacScriptDescriptor(NSAppleEventDescriptor* descriptor) : m_descriptor(descriptor) {}

    int numberOfItems() const override {
        const NSInteger n = [m_descriptor numberOfItems];
        return n > 0 ? static_cast<int>(n) : 0;
    }
    std::unique_ptr<ScriptDescriptor> item(int index) const override {
        NSAppleEventDescriptor* item = [m_descriptor descriptorAtIndex:index];
        if (item == nil) {
            return nullptr;
        }
        return std::make_unique<MacScriptDescriptor>(item);
    }
    std::optional<std::string> stringValue() const override {
        return toStdString([m_descriptor stringValue]);
    }
    std::int32_t int32Value() const override { return [m_descriptor int32Value]; }
    bool booleanValue() const override { return [m_descriptor booleanValue] != 0; }

private:
    NSAppleEventDescriptor* m_descriptor;
};

class MacHostSystem : public HostSystem {
public:
    MacHostSystem() = default;
    ~MacHostSystem() override { stopObserving(); }
    MacHostSystem(const MacHostSystem&) = delete;
    MacHostSystem& operator=(const MacHostSystem&) = delete;

    // The workspace posts its did-activate notification on its own centre whenever another
    // application comes to the front; it is delivered on the main queue.
    bool observeFrontmostApplication(std::function<void()> onChange) override {
        stopObserving();
        if (!onChange) {
            return true;
        }
        // The block keeps its own reference to the callback, which is emptied when observing
        // stops, so a notification already queued then calls nothing.
        auto callback = std::make_shared<std::function<void()>>(std::move(onChange));
        NSNotificationCenter* center = [[NSWorkspace sharedWorkspace] notificationCenter];
        m_activationObserver =
            [center addObserverForName:NSWorkspaceDidActivateApplicationNotification
                                object:nil
                                 queue:[NSOperationQueue mainQueue]
                            usingBlock:^(NSNotification* notification) {
                              (void)notification;
                              if (*callback) {
                                  (*callback)();
                              }
                            }];
        m_activationCallback = std::move(callback);
        return true;
    }

    std::string operatingSystemVersionString() override {
        return toStdString([[NSProcessInfo processInfo] operatingSystemVersionString])
            .value_or(std::string());
    }

    std::unique_ptr<RunningApplication> frontmostApplication() override {
        NSRunningApplication* app = [[NSWorkspace sharedWorkspace] frontmostApplication];
        if (app == nil) {
            return nullptr;
        }
        return std::make_unique<MacRunningApplication>(app);
    }

    std::vector<std::unique_ptr<RunningApplication>> runningApplications() override {
        std::vector<std::unique_ptr<RunningApplication>> apps;
        for (NSRunningApplication* app in [[NSWorkspace sharedWorkspace] runningApplications]) {
            apps.push_back(std::make_unique<MacRunningApplication>(app));
        }
        return apps;
    }

    bool launchApplication(const std::string& bundleIdentifier,
                           std::uint32_t launchOptions) override {
        NSString* identifier = toNSString(bundleIdentifier);
        if (identifier == nil) {
            return false;
        }
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
        const BOOL launched = [[NSWorkspace sharedWorkspace]
             launchAppWithBundleIdentifier:identifier
                                   options:static_cast<NSWorkspaceLaunchOptions>(launchOptions)
            additionalEventParamDescriptor:nil
                          launchIdentifier:nullptr];
#pragma clang diagnostic pop
        return launched == YES;
    }

    bool isApplicationRunning(const std::string& bundleIdentifier) override {
        NSString* identifier = toNSString(bundleIdentifier);
        if (identifier == nil) {
            return false;
        }
        @autoreleasepool {
            return [[NSRunningApplication runningApplicationsWithBundleIdentifier:identifier]
                       count] > 0;
        }
    }

    // The identifier of the current keyboard layout ("com.apple.keylayout.French").
    std::string keyboardLayoutId() override {
        CFOwned<TISInputSourceRef> source(TISCopyCurrentKeyboardLayoutInputSource());
        if (source.get() == nullptr) {
            return {};
        }
        const auto identifier = static_cast<CFStringRef>(
            TISGetInputSourceProperty(source.get(), kTISPropertyInputSourceID));
        return fromCFString(identifier).value_or(std::string());
    }

    // What each key of the current layout types with no modifier held. A dead key gives its
    // own character; a layout without Unicode key data gives nothing (the US codes are used).
    std::vector<LayoutKey> keyboardLayoutKeys() override {
        std::vector<LayoutKey> keys;
        CFOwned<TISInputSourceRef> source(TISCopyCurrentKeyboardLayoutInputSource());
        if (source.get() == nullptr) {
            return keys;
        }
        const auto data = static_cast<CFDataRef>(
            TISGetInputSourceProperty(source.get(), kTISPropertyUnicodeKeyLayoutData));
        if (data == nullptr) {
            return keys;
        }
        const auto* layout = reinterpret_cast<const UCKeyboardLayout*>(CFDataGetBytePtr(data));
        const UInt32 keyboardType = LMGetKbdType();
        for (UInt16 code = 0; code < 128; ++code) {
            UInt32 deadKeyState = 0;
            UniChar characters[4] = {};
            UniCharCount length = 0;
            const OSStatus status = UCKeyTranslate(layout, code, kUCKeyActionDown, 0, keyboardType,
                                                   kUCKeyTranslateNoDeadKeysMask, &deadKeyState, 4,
                                                   &length, characters);
            if (status != noErr || length == 0) {
                continue;
            }
            CFOwned<CFStringRef> text(
                CFStringCreateWithCharacters(kCFAllocatorDefault, characters, length));
            if (const auto utf8 = fromCFString(text.get())) {
                keys.push_back({static_cast<KeyCode>(code), *utf8});
            }
        }
        return keys;
    }

    std::unique_ptr<KeyboardEvent> createKeyboardEvent(KeyCode keyCode, bool keyDown) override {
        CGEventRef event =
            CGEventCreateKeyboardEvent(nullptr, static_cast<CGKeyCode>(keyCode), keyDown);
        if (event == nullptr) {
            return nullptr;
        }
        return std::make_unique<MacKeyboardEvent>(event, keyCode, keyDown);
    }

    void postEvent(KeyboardEvent& event) override {
        if (auto* mac = dynamic_cast<MacKeyboardEvent*>(&event)) {
            CGEventPost(kCGHIDEventTap, mac->event());
        }
    }

    bool isProcessTrusted() override {
        return AXIsProcessTrusted();
    }

    void promptForAccessibility() override {
        // The system shows its dialog only while the permission is missing, and not again
        // once the user has answered it.
        NSDictionary* options =
            [NSDictionary dictionaryWithObject:[NSNumber numberWithBool:YES]
                                        forKey:(__bridge NSString*)kAXTrustedCheckOptionPrompt];
        AXIsProcessTrustedWithOptions((__bridge CFDictionaryRef)options);
    }

    AutomationPermission automationPermission(const std::string& bundleIdentifier) override {
        @autoreleasepool {
            NSString* identifier = toNSString(bundleIdentifier);
            if (identifier == nil) {
                return AutomationPermission::NotApplicable;
            }
            NSAppleEventDescriptor* target =
                [NSAppleEventDescriptor descriptorWithBundleIdentifier:identifier];
            if (target == nil) {
                return AutomationPermission::NotApplicable;
            }
            // Asks the system's records only: askUserIfNeeded false never shows a dialog.
            const OSStatus status = AEDeterminePermissionToAutomateTarget(
                [target aeDesc], typeWildCard, typeWildCard, false);
            switch (status) {
                case noErr:
                    return AutomationPermission::Granted;
                case errAEEventNotPermitted:
                    return AutomationPermission::Denied;
                case errAEEventWouldRequireUserConsent:
                    return AutomationPermission::NotDetermined;
                case procNotFound:
                    return AutomationPermission::TargetNotRunning;
                default:
                    return AutomationPermission::NotApplicable;
            }
        }
    }

    std::optional<std::string> privacySettingsUrl(PrivacyPane pane) override {
        switch (pane) {
            case PrivacyPane::Accessibility:
                return std::string("x-apple.systempreferences:com.apple.preference.security?"
                                   "Privacy_Accessibility");
            case PrivacyPane::Automation:
                return std::string(
                    "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation");
        }
        return std::nullopt;
    }

    std::vector<PasteboardItem> pasteboardItems() override {
        std::vector<PasteboardItem> items;
        @autoreleasepool {
            for (NSPasteboardItem* item in [[NSPasteboard generalPasteboard] pasteboardItems]) {
                PasteboardItem saved;
                for (NSString* type in [item types]) {
                    NSData* data = [item dataForType:type];
                    const auto name = toStdString(type);
                    if (data == nil || !name) {
                        continue;
                    }
                    saved.representations.push_back({*name, toBytes(data)});
                }
                items.push_back(std::move(saved));
            }
        }
        return items;
    }

    void clearPasteboard() override {
        [[NSPasteboard generalPasteboard] clearContents];
    }

    bool writePasteboardItems(const std::vector<PasteboardItem>& items) override {
        @autoreleasepool {
            NSMutableArray* objects = [NSMutableArray arrayWithCapacity:items.size()];
            for (const auto& item : items) {
                NSPasteboardItem* written = [[NSPasteboardItem alloc] init];
                for (const auto& representation : item.representations) {
                    NSString* type = toNSString(representation.type);
                    NSData* data = [NSData dataWithBytes:representation.data.data()
                                                  length:representation.data.size()];
                    if (type == nil || ![written setData:data forType:type]) {
                        return false;
                    }
                }
                [objects addObject:written];
            }
            return [[NSPasteboard generalPasteboard] writeObjects:objects] == YES;
        }
    }

    std::int64_t pasteboardChangeCount() override {
        return static_cast<std::int64_t>([[NSPasteboard generalPasteboard] changeCount]);
    }

    // An application's paste reads the general pasteboard while it handles Command+V, and
    // this bridge's restore runs well after that: there is nothing to wait for.
    void afterPasteboardRead(std::chrono::milliseconds, std::function<void()> work) override {
        work();
    }

    void scheduleOnMainQueue(std::chrono::milliseconds delay, std::function<void()> work) override {
        auto shared = std::make_shared<std::function<void()>>(std::move(work));
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW,
                                     static_cast<std::int64_t>(delay.count()) * NSEC_PER_MSEC),
                       dispatch_get_main_queue(), ^{
                         (*shared)();
                       });
    }

    void pause(std::chrono::microseconds duration) override {
        usleep(static_cast<useconds_t>(duration.count()));
    }

    std::optional<ScriptRun> runAppleScript(const std::string& source) override {
        @autoreleasepool {
            NSString* text = toNSString(source);
            if (text == nil) {
                return std::nullopt;
            }
            NSAppleScript* script = [[NSAppleScript alloc] initWithSource:text];
            if (script == nil) {
                return std::nullopt;
            }
            NSDictionary* errorInfo = nil;
            NSAppleEventDescriptor* result = [script executeAndReturnError:&errorInfo];
            ScriptRun run;
            if (result != nil) {
                run.result = std::make_unique<MacScriptDescriptor>(result);
                return run;
            }
            id message =
                errorInfo == nil ? nil : [errorInfo objectForKey:NSAppleScriptErrorMessage];
            if (message != nil && [message isKindOfClass:[NSString class]]) {
                NSString* text = message;
                run.errorMessage = toStdString(text);
            }
            return run;
        }
    }

private:
    void stopObserving() {
        if (m_activationCallback) {
            *m_activationCallback = nullptr;
            m_activationCallback.reset();
        }
        if (m_activationObserver != nil) {
            [[[NSWorkspace sharedWorkspace] notificationCenter]
                removeObserver:m_activationObserver];
            m_activationObserver = nil;
        }
    }

    id m_activationObserver = nil;  // the centre's observer token (strong under ARC)
    std::shared_ptr<std::function<void()>> m_activationCallback;
};

}  // namespace

HostBackend createHostBackend() {
    return HostBackend{std::make_shared<MacHostSystem>(), "macOS"};
}

}  // namespace deskhand
