// Typing a text into the frontmost application: one paste of the whole text, or, when that
// cannot be done, character by character with key presses and one-character pastes.
#include <chrono>

#include "hostreach/command_limits.h"
#include "hostreach/hostreach_plugin.h"
#include "hostreach/key_codes.h"
#include "hostreach/unicode_text.h"
#include "toolkit/host_channel.h"

namespace deskhand {

using toolkit::MethodResult;
using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds kTextRestoreDelay = 100ms;
constexpr std::chrono::milliseconds kCharacterRestoreDelay = 50ms;
constexpr std::chrono::microseconds kCharacterPause{100000};
// How much longer a restore waits for the application that was sent the paste to read the
// pasted text (X11, where that application asks for it whenever its own event loop gets to
// it), so that one that never asks cannot keep the user's contents away for good.
constexpr std::chrono::milliseconds kReaderLimit = 2000ms;

constexpr const char* kAccessibilityMessage =
    "This app needs Accessibility permissions to type text. Please go to System Preferences > "
    "Security & Privacy > Privacy > Accessibility and add this app.";

// The item that carries typed text: the plain string, marked so that clipboard history tools
// neither keep nor show it, and so that this bridge knows it for its own.
PasteboardItem typedTextItem(const std::string& text) {
    PasteboardItem item;
    item.representations.push_back(
        {pasteboardtypes::String, std::vector<std::uint8_t>(text.begin(), text.end())});
    item.representations.push_back({pasteboardtypes::Transient, {}});
    item.representations.push_back({pasteboardtypes::Concealed, {}});
    item.representations.push_back({pasteboardtypes::TypedText, {}});
    return item;
}

bool holdsTypedText(const std::vector<PasteboardItem>& items) {
    for (const auto& item : items) {
        if (item.find(pasteboardtypes::TypedText)) {
            return true;
        }
    }
    return false;
}

// Puts the saved contents back (an empty pasteboard stays empty).
void restorePasteboard(HostSystem& system, const std::vector<PasteboardItem>& saved) {
    system.clearPasteboard();
    if (!saved.empty()) {
        system.writePasteboardItems(saved);
    }
}

}  // namespace

MethodResult HostreachPlugin::typeText(const std::string& text) {
    if (text.empty()) {
        return MethodResult::error(hostchannel::code::kEmptyText, "Text cannot be empty");
    }
    if (!m_system->isProcessTrusted()) {
        return MethodResult::error(hostchannel::code::kAccessibilityPermissionRequired,
                                   kAccessibilityMessage);
    }
    if (pasteTextViaClipboard(text)) {
        return MethodResult::success(true);
    }
    const auto characters = unicodetext::graphemeClusters(text);
    if (characters.size() > kMaxCharacterTypingLength) {
        return MethodResult::error(
            hostchannel::code::kTextTooLong,
            "Text too long to type character by character: " + std::to_string(characters.size()) +
                " characters (at most " + std::to_string(kMaxCharacterTypingLength) + ")");
    }
    for (const auto& character : characters) {
        if (!typeCharacter(character)) {
            return MethodResult::error(hostchannel::code::kTypeFailed,
                                       "Failed to type character: " + character);
        }
        m_system->pause(kCharacterPause);
    }
    return MethodResult::success(true);
}

bool HostreachPlugin::pasteTextViaClipboard(const std::string& text) {
    return pasteThroughPasteboard(text, kTextRestoreDelay, true);
}

bool HostreachPlugin::pasteCharacter(const std::string& character) {
    // With nothing to give back, the pasted character stays on the pasteboard.
    return pasteThroughPasteboard(character, kCharacterRestoreDelay, false);
}

// Saves every item of the pasteboard with all its types, puts the text there alone, posts
// Command+V, and schedules the saved contents to come back after `restoreDelay`, once the
// pasted text has been read, unless the pasteboard has changed by then (something copied
// meanwhile is left where it is).
bool HostreachPlugin::pasteThroughPasteboard(const std::string& text,
                                             std::chrono::milliseconds restoreDelay,
                                             bool restoreWhenNothingSaved) {
    HostSystem& system = *m_system;
    std::vector<PasteboardItem> saved = system.pasteboardItems();
    // Text of an earlier paste whose restore is still pending: that restore brings the user's
    // contents back, so this paste must not save and later restore the typed text.
    const bool earlierPaste = m_typing->pendingRestores > 0 && holdsTypedText(saved);

    system.clearPasteboard();
    if (!system.writePasteboardItems({typedTextItem(text)})) {
        // Nothing was pasted; the user's contents go back at once.
        restorePasteboard(system, saved);
        return false;
    }
    m_typing->ownChangeCount = system.pasteboardChangeCount();
    const bool posted = simulateCmdV();
    if (!earlierPaste && (restoreWhenNothingSaved || !saved.empty())) {
        ++m_typing->pendingRestores;
        const std::weak_ptr<HostSystem> weakSystem = m_system;
        auto restore = [weakSystem, typing = m_typing, saved = std::move(saved)] {
            --typing->pendingRestores;
            if (const auto s = weakSystem.lock()) {
                // Only while the pasteboard holds what this bridge last put there.
                if (s->pasteboardChangeCount() == typing->ownChangeCount) {
                    restorePasteboard(*s, saved);
                    typing->ownChangeCount = s->pasteboardChangeCount();
                }
            }
            if (typing->pendingRestores == 0 && typing->plugin) {
                typing->plugin->runWaitingTypingCalls();
            }
        };
        system.scheduleOnMainQueue(restoreDelay, [weakSystem, restore = std::move(restore)] {
            if (const auto s = weakSystem.lock()) {
                // The application the text went to may not have read it yet.
                s->afterPasteboardRead(kReaderLimit, restore);
            } else {
                restore();
            }
        });
    }
    return posted;
}

bool HostreachPlugin::typeCharacter(const std::string& character) {
    if (character == "\n") {
        return pressKey(keycodes::Return, {});
    }
    if (character == "\t") {
        return pressKey(keycodes::Tab, {});
    }
    if (character == " ") {
        return pressKey(keycodes::Space, {});
    }
    const bool singleAscii =
        character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80;
    if (!singleAscii || unicodetext::hasEmojiScalar(character)) {
        return pasteCharacter(character);
    }
    if (const auto key = getKeyInfoForCharacter(character)) {
        // The key that types the letter on the active layout (Shift still makes it upper case).
        const std::string lower = unicodetext::toLowerCase(character);
        return pressKey(layoutKeyCode(lower, key->keyCode), key->modifierFlags);
    }
    return pasteCharacter(character);
}

std::optional<KeyInfo> HostreachPlugin::getKeyInfoForCharacter(const std::string& character) {
    const std::string lower = unicodetext::toLowerCase(character);
    if (lower.empty()) {
        return std::nullopt;
    }
    // The first character of the lower-cased text; only single-byte ones can be in the tables.
    const std::string first = unicodetext::graphemeClusters(lower).front();
    if (first.size() != 1) {
        return std::nullopt;
    }
    if (const auto code = letterKeyCode(first[0])) {
        std::vector<EventFlags> modifiers;
        if (unicodetext::isUpperCase(character)) {
            modifiers.push_back(eventflags::Shift);
        }
        return KeyInfo{*code, modifiers};
    }
    if (const auto code = digitKeyCode(first[0])) {
        return KeyInfo{*code, {}};
    }
    return std::nullopt;
}

}  // namespace deskhand
