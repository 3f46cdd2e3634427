// Synthetic key presses: keystrokes with modifiers, single key presses and the paste shortcut.
#include <chrono>

#include "hostreach/hostreach_plugin.h"
#include "hostreach/key_codes.h"
#include "hostreach/keyboard_layout.h"
#include "hostreach/unicode_text.h"
#include "toolkit/host_channel.h"

namespace deskhand {

using toolkit::MethodResult;

namespace {

constexpr std::chrono::microseconds kKeyPause{10000};

MethodResult modifierEventsFailed() {
    return MethodResult::error(hostchannel::code::kEventCreationFailed,
                               "Failed to create modifier key events");
}

}  // namespace

std::optional<KeyCode> HostreachPlugin::getKeyCode(const std::string& keyName) {
    const std::string name = unicodetext::toLowerCase(keyName);
    for (const auto& [n, code] : keyNameTable()) {
        if (n == name) {
            return code;
        }
    }
    return std::nullopt;
}

KeyCode HostreachPlugin::layoutKeyCode(std::string_view character, KeyCode usCode) {
    const std::string id = m_system->keyboardLayoutId();
    if (id.empty()) {
        return usCode;
    }
    if (!m_layout || id != m_layoutId) {
        m_layout = std::make_unique<KeyboardLayout>(m_system->keyboardLayoutKeys());
        m_layoutId = id;
    }
    // A character the layout cannot type keeps its US key.
    return m_layout->keyFor(character).value_or(usCode);
}

MethodResult HostreachPlugin::simulateKeystroke(const std::vector<std::string>& keys,
                                                const std::vector<std::string>& modifiers) {
    if (keys.empty()) {
        return MethodResult::error(hostchannel::code::kInvalidArguments,
                                   "At least one key must be provided");
    }

    // Every modifier word is resolved before anything is posted.
    std::vector<KeyCode> held;
    EventFlags flags = 0;
    for (const auto& word : modifiers) {
        const auto modifier = modifierForWord(unicodetext::toLowerCase(word));
        if (!modifier) {
            return MethodResult::error(hostchannel::code::kInvalidModifier,
                                       "Unknown modifier: " + word);
        }
        held.push_back(modifier->keyCode);
        flags |= modifier->flag;
    }
    // So is every key name: an unknown one anywhere leaves the whole combination unpressed
    // (no modifier tapped on its own, no key before it pressed).
    std::vector<KeyCode> codes;
    codes.reserve(keys.size());
    for (const auto& name : keys) {
        auto code = getKeyCode(name);
        if (!code) {
            return MethodResult::error(hostchannel::code::kInvalidKey, "Unknown key: " + name);
        }
        // Letters, digits and punctuation: the key that types them on the active layout.
        const std::string lowerName = unicodetext::toLowerCase(name);
        if (const auto character = characterForKeyName(lowerName)) {
            code = layoutKeyCode(*character, *code);
        }
        codes.push_back(*code);
    }
    // Without the permission the system drops synthetic events without a word: say so
    // instead of reporting a key press that never happened.
    if (!m_system->isProcessTrusted()) {
        return MethodResult::error(hostchannel::code::kAccessibilityPermissionRequired,
                                   kKeysNeedAccessibilityMessage);
    }

    HostSystem& system = *m_system;
    std::size_t pressed = 0;  // held keys whose key-down was posted
    const auto releasePressed = [&] {
        for (std::size_t i = pressed; i-- > 0;) {
            if (auto up = system.createKeyboardEvent(held[i], false)) {
                system.postEvent(*up);
            }
        }
    };

    for (const KeyCode code : held) {
        auto down = system.createKeyboardEvent(code, true);
        if (!down) {
            releasePressed();
            return modifierEventsFailed();
        }
        system.postEvent(*down);
        ++pressed;
    }

    for (const KeyCode code : codes) {
        auto down = system.createKeyboardEvent(code, true);
        auto up = system.createKeyboardEvent(code, false);
        if (!down || !up) {
            releasePressed();
            return MethodResult::error(hostchannel::code::kEventCreationFailed,
                                       "Failed to create keyboard events");
        }
        down->setFlags(flags);
        up->setFlags(flags);
        system.postEvent(*down);
        system.postEvent(*up);
        if (keys.size() > 1) {
            system.pause(kKeyPause);
        }
    }

    // Release last pressed first. A key-up that cannot be created is reported, but the other
    // keys are still released rather than left held down.
    bool released = true;
    for (std::size_t i = held.size(); i-- > 0;) {
        auto up = system.createKeyboardEvent(held[i], false);
        if (!up) {
            released = false;
            continue;
        }
        system.postEvent(*up);
    }
    if (!released) {
        return modifierEventsFailed();
    }
    return MethodResult::success(true);
}

bool HostreachPlugin::pressKey(KeyCode keyCode, const std::vector<EventFlags>& modifierFlags) {
    HostSystem& system = *m_system;
    if (!system.isProcessTrusted()) {
        return false;  // the events would be dropped; nothing is posted
    }

    // The modifier keys pressed for the masks, in order.
    std::vector<KeyCode> pressed;
    EventFlags flags = 0;
    for (const EventFlags mask : modifierFlags) {
        flags |= mask;
        const auto key = modifierKeyForFlags(mask);
        if (!key) {
            continue;
        }
        if (auto down = system.createKeyboardEvent(*key, true)) {
            system.postEvent(*down);
            pressed.push_back(*key);
        }
    }
    // Each pressed modifier is released by its own key code: an event created without a source
    // need not carry the modifier's flag, so the flags of its key-down cannot name the key.
    const auto release = [&] {
        for (std::size_t i = pressed.size(); i-- > 0;) {
            if (auto up = system.createKeyboardEvent(pressed[i], false)) {
                system.postEvent(*up);
            }
        }
    };

    auto down = system.createKeyboardEvent(keyCode, true);
    auto up = system.createKeyboardEvent(keyCode, false);
    if (!down || !up) {
        release();
        return false;
    }
    down->setFlags(flags);
    up->setFlags(flags);
    system.postEvent(*down);
    system.postEvent(*up);
    release();
    return true;
}

bool HostreachPlugin::simulateCmdV() {
    HostSystem& system = *m_system;
    // The key that types "v": on another layout the US V key would be another shortcut.
    const KeyCode v = layoutKeyCode("v", keycodes::V);
    auto commandDown = system.createKeyboardEvent(keycodes::Command, true);
    auto vDown = system.createKeyboardEvent(v, true);
    auto vUp = system.createKeyboardEvent(v, false);
    auto commandUp = system.createKeyboardEvent(keycodes::Command, false);
    if (!commandDown || !vDown || !vUp || !commandUp) {
        return false;
    }
    vDown->setFlags(eventflags::Command);
    vUp->setFlags(eventflags::Command);
    system.postEvent(*commandDown);
    system.postEvent(*vDown);
    system.postEvent(*vUp);
    system.postEvent(*commandUp);
    return true;
}

}  // namespace deskhand
