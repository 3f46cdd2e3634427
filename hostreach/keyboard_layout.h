#pragma once

// Which key types a character on a keyboard layout: the reverse of a layout's key table, for
// systems that read a virtual key code through the active layout (on macOS, the code of the key
// that says "a" on a US keyboard types "q" on a French one).

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hostreach/host_system.h"
#include "hostreach/hostreach_export.h"

namespace deskhand {

class HOSTREACH_EXPORT KeyboardLayout {
public:
    // keys: what each key types with no modifier held. Keypad keys are left out (the main
    // block's key is the one a shortcut means); of two keys that type the same text, the
    // first listed wins.
    explicit KeyboardLayout(const std::vector<LayoutKey>& keys);

    // The key that types this text with no modifier held, if the layout has one.
    std::optional<KeyCode> keyFor(std::string_view text) const;

private:
    std::unordered_map<std::string, KeyCode> m_keys;
};

// The character a name of the key-name table stands for: a letter or digit is itself, a
// punctuation name its character ("comma" is ","). None for the other keys (return, arrows,
// function keys), whose codes do not depend on the layout. The view may point into
// lowerCaseName.
HOSTREACH_EXPORT std::optional<std::string_view> characterForKeyName(
    std::string_view lowerCaseName);

}  // namespace deskhand
