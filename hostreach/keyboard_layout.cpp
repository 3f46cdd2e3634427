#include "hostreach/keyboard_layout.h"

#include <array>
#include <utility>

#include "hostreach/key_codes.h"

namespace deskhand {

namespace {

// The keypad's keys (HIToolbox's kVK_ANSI_Keypad*): decimal, multiply, plus, clear, divide,
// enter, minus, equals and the digits.
bool isKeypadKey(KeyCode code) {
    switch (code) {
        case 65:
        case 67:
        case 69:
        case 71:
        case 75:
        case 76:
        case 78:
        case 81:
        case 82:
        case 83:
        case 84:
        case 85:
        case 86:
        case 87:
        case 88:
        case 89:
        case 91:
        case 92:
            return true;
        default:
            return false;
    }
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kPunctuation{{
    {"equal", "="},
    {"minus", "-"},
    {"rightbracket", "]"},
    {"leftbracket", "["},
    {"quote", "'"},
    {"semicolon", ";"},
    {"backslash", "\\"},
    {"comma", ","},
    {"slash", "/"},
    {"period", "."},
    {"grave", "`"},
}};

}  // namespace

KeyboardLayout::KeyboardLayout(const std::vector<LayoutKey>& keys) {
    for (const auto& key : keys) {
        if (!key.text.empty() && !isKeypadKey(key.keyCode)) {
            m_keys.emplace(key.text, key.keyCode);  // keeps the first key for a text
        }
    }
}

std::optional<KeyCode> KeyboardLayout::keyFor(std::string_view text) const {
    const auto it = m_keys.find(std::string(text));
    if (it == m_keys.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<std::string_view> characterForKeyName(std::string_view lowerCaseName) {
    if (lowerCaseName.size() == 1) {
        const char c = lowerCaseName.front();
        if (letterKeyCode(c) || digitKeyCode(c)) {
            return lowerCaseName;
        }
        return std::nullopt;
    }
    for (const auto& [name, character] : kPunctuation) {
        if (name == lowerCaseName) {
            return character;
        }
    }
    return std::nullopt;
}

}  // namespace deskhand
