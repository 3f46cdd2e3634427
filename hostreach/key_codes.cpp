#include "hostreach/key_codes.h"

#include <array>

namespace deskhand {

namespace {

constexpr std::array<std::pair<std::string_view, KeyCode>, 26> kLetters{{
    {"a", 0},  {"s", 1},  {"d", 2},  {"f", 3},  {"h", 4},  {"g", 5},  {"z", 6},
    {"x", 7},  {"c", 8},  {"v", 9},  {"b", 11}, {"q", 12}, {"w", 13}, {"e", 14},
    {"r", 15}, {"y", 16}, {"t", 17}, {"o", 31}, {"u", 32}, {"i", 34}, {"p", 35},
    {"l", 37}, {"j", 38}, {"k", 40}, {"n", 45}, {"m", 46},
}};

constexpr std::array<std::pair<std::string_view, KeyCode>, 10> kDigits{{
    {"1", 18},
    {"2", 19},
    {"3", 20},
    {"4", 21},
    {"6", 22},
    {"5", 23},
    {"9", 25},
    {"7", 26},
    {"8", 28},
    {"0", 29},
}};

constexpr std::array<std::pair<std::string_view, KeyCode>, 39> kOtherKeys{{
    // function keys
    {"f1", 122},
    {"f2", 120},
    {"f3", 99},
    {"f4", 118},
    {"f5", 96},
    {"f6", 97},
    {"f7", 98},
    {"f8", 100},
    {"f9", 101},
    {"f10", 109},
    {"f11", 103},
    {"f12", 111},
    // named keys
    {"space", 49},
    {"tab", 48},
    {"enter", 36},
    {"return", 36},
    {"escape", 53},
    {"esc", 53},
    {"backspace", 51},
    {"delete", 117},
    {"home", 115},
    {"end", 119},
    {"pageup", 116},
    {"pagedown", 121},
    {"up", 126},
    {"down", 125},
    {"left", 123},
    {"right", 124},
    // punctuation
    {"equal", 24},
    {"minus", 27},
    {"rightbracket", 30},
    {"leftbracket", 33},
    {"quote", 39},
    {"semicolon", 41},
    {"backslash", 42},
    {"comma", 43},
    {"slash", 44},
    {"period", 47},
    {"grave", 50},
}};

std::optional<KeyCode> lookup(const auto& table, std::string_view name) {
    for (const auto& [n, code] : table) {
        if (n == name) {
            return code;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<ModifierKey> modifierForWord(std::string_view word) {
    if (word == "cmd" || word == "command") {
        return ModifierKey{keycodes::Command, eventflags::Command};
    }
    if (word == "option" || word == "alt") {
        return ModifierKey{keycodes::Option, eventflags::Option};
    }
    if (word == "control" || word == "ctrl") {
        return ModifierKey{keycodes::Control, eventflags::Control};
    }
    if (word == "shift") {
        return ModifierKey{keycodes::Shift, eventflags::Shift};
    }
    if (word == "fn" || word == "function") {
        return ModifierKey{keycodes::Function, eventflags::Function};
    }
    return std::nullopt;
}

std::optional<KeyCode> modifierKeyForFlags(EventFlags mask) {
    if (mask & eventflags::Shift) {
        return keycodes::Shift;
    }
    if (mask & eventflags::Command) {
        return keycodes::Command;
    }
    if (mask & eventflags::Option) {
        return keycodes::Option;
    }
    if (mask & eventflags::Control) {
        return keycodes::Control;
    }
    return std::nullopt;
}

const std::vector<std::pair<std::string_view, KeyCode>>& keyNameTable() {
    static const std::vector<std::pair<std::string_view, KeyCode>> table = [] {
        std::vector<std::pair<std::string_view, KeyCode>> t;
        t.insert(t.end(), kLetters.begin(), kLetters.end());
        t.insert(t.end(), kDigits.begin(), kDigits.end());
        t.insert(t.end(), kOtherKeys.begin(), kOtherKeys.end());
        return t;
    }();
    return table;
}

std::optional<KeyCode> letterKeyCode(char letter) {
    return lookup(kLetters, std::string_view(&letter, 1));
}

std::optional<KeyCode> digitKeyCode(char digit) {
    return lookup(kDigits, std::string_view(&digit, 1));
}

}  // namespace deskhand
