#pragma once

// Key names, modifier words and flag masks shared by key synthesis and typing.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hostreach/host_system.h"
#include "hostreach/hostreach_export.h"

namespace deskhand {

namespace eventflags {
inline constexpr EventFlags Command = 0x100000;
inline constexpr EventFlags Option = 0x80000;
inline constexpr EventFlags Control = 0x40000;
inline constexpr EventFlags Shift = 0x20000;
inline constexpr EventFlags Function = 0x800000;
}  // namespace eventflags

namespace keycodes {
inline constexpr KeyCode V = 9;
inline constexpr KeyCode Return = 36;
inline constexpr KeyCode Tab = 48;
inline constexpr KeyCode Space = 49;
inline constexpr KeyCode Command = 55;
inline constexpr KeyCode Shift = 56;
inline constexpr KeyCode Option = 58;
inline constexpr KeyCode Control = 59;
inline constexpr KeyCode Function = 63;
}  // namespace keycodes

// A modifier word of a keystroke: the key that is held and the flag set on the key events.
struct ModifierKey {
    KeyCode keyCode;
    EventFlags flag;
};

// The modifier for an already lower-cased word ("cmd", "command", "alt", ...).
HOSTREACH_EXPORT std::optional<ModifierKey> modifierForWord(std::string_view lowerCaseWord);

// The modifier key for a flag mask, by the first test that holds: Shift, Command, Option,
// Control. None for other masks (the Function flag alone, for instance).
HOSTREACH_EXPORT std::optional<KeyCode> modifierKeyForFlags(EventFlags mask);

// The whole key-name table, in its fixed order (name, code).
HOSTREACH_EXPORT const std::vector<std::pair<std::string_view, KeyCode>>& keyNameTable();

// The letter ("a" to "z") and digit ("0" to "9") codes for single characters.
HOSTREACH_EXPORT std::optional<KeyCode> letterKeyCode(char lowerCaseLetter);
HOSTREACH_EXPORT std::optional<KeyCode> digitKeyCode(char digit);

}  // namespace deskhand
