// Key synthesis: exact event sequences, pauses, early release and error replies.
#include <gtest/gtest.h>

#include <cctype>

#include "hostreach/key_codes.h"
#include "tests/hostreach/bridge_fixture.h"

namespace deskhand::testing {
namespace {

using toolkit::MethodResult;
using toolkit::Value;
using toolkit::ValueList;
using toolkit::ValueMap;

class KeystrokeTest : public BridgeTest {
protected:
    MethodResult keystroke(ValueList keys, ValueList modifiers = {}) {
        return call("simulateKeystroke", ValueMap{{"keys", keys}, {"modifiers", modifiers}});
    }
};

TEST_F(KeystrokeTest, CommandShiftTHoldsBothModifiersAroundTheKey) {
    EXPECT_EQ(keystroke({"t"}, {"cmd", "shift"}), MethodResult::success(true));
    EXPECT_EQ(system->log(), (Log{"down 55", "down 56", "down 17 cmd+shift", "up 17 cmd+shift",
                                  "up 56", "up 55"}));
}

TEST_F(KeystrokeTest, SeveralKeysPauseTenMillisecondsAfterEachKey) {
    EXPECT_EQ(keystroke({"a", "b"}), MethodResult::success(true));
    EXPECT_EQ(system->log(),
              (Log{"down 0", "up 0", "pause 10000us", "down 11", "up 11", "pause 10000us"}));
}

// Every key name is checked before the first event, so an unknown one anywhere presses
// nothing at all: not the modifiers, not the keys before it.
TEST_F(KeystrokeTest, UnknownKeyAnywherePostsNothing) {
    EXPECT_EQ(keystroke({"foo"}, {"cmd"}), errorReply("INVALID_KEY", "Unknown key: foo"));
    EXPECT_EQ(keystroke({"a", "NoSuchKey"}, {"cmd"}),
              errorReply("INVALID_KEY", "Unknown key: NoSuchKey"));
    EXPECT_EQ(keystroke({"NoSuchKey", "b", "Other"}),
              errorReply("INVALID_KEY", "Unknown key: NoSuchKey"));
    EXPECT_TRUE(system->log().empty());
}

TEST_F(KeystrokeTest, ModifierGivenTwiceIsPressedTwiceWithItsFlagOnce) {
    EXPECT_EQ(keystroke({"c"}, {"cmd", "command"}), MethodResult::success(true));
    EXPECT_EQ(system->log(),
              (Log{"down 55", "down 55", "down 8 cmd", "up 8 cmd", "up 55", "up 55"}));
}

TEST_F(KeystrokeTest, FunctionModifierPressesItsKeyAndSetsItsFlag) {
    EXPECT_EQ(keystroke({"left"}, {"fn"}), MethodResult::success(true));
    EXPECT_EQ(system->log(), (Log{"down 63", "down 123 fn", "up 123 fn", "up 63"}));
}

TEST_F(KeystrokeTest, EveryModifierWordInAnyCase) {
    struct Case {
        const char* word;
        std::string key;
        std::string flag;
    };
    for (const Case& c : std::vector<Case>{{"CMD", "55", "cmd"},
                                           {"Command", "55", "cmd"},
                                           {"option", "58", "opt"},
                                           {"Alt", "58", "opt"},
                                           {"control", "59", "ctrl"},
                                           {"CTRL", "59", "ctrl"},
                                           {"Shift", "56", "shift"},
                                           {"FN", "63", "fn"},
                                           {"function", "63", "fn"}}) {
        SCOPED_TRACE(c.word);
        system->clearLog();
        EXPECT_EQ(keystroke({"Z"}, {c.word}), MethodResult::success(true));
        EXPECT_EQ(system->log(),
                  (Log{"down " + c.key, "down 6 " + c.flag, "up 6 " + c.flag, "up " + c.key}));
    }
}

TEST_F(KeystrokeTest, UpperCaseKeyNameIsTheSameKeyWithoutShift) {
    EXPECT_EQ(keystroke({"A"}), MethodResult::success(true));
    EXPECT_EQ(system->log(), (Log{"down 0", "up 0"}));
}

TEST_F(KeystrokeTest, UnknownModifierAnywherePostsNothing) {
    EXPECT_EQ(keystroke({"a"}, {"cmd", "Hyper", "shift"}),
              errorReply("INVALID_MODIFIER", "Unknown modifier: Hyper"));
    EXPECT_EQ(keystroke({"a"}, {"command "}),
              errorReply("INVALID_MODIFIER", "Unknown modifier: command "));
    EXPECT_TRUE(system->log().empty());
}

TEST_F(KeystrokeTest, NoKeysIsAnErrorWithoutEvents) {
    EXPECT_EQ(keystroke({}, {"cmd"}),
              errorReply("INVALID_ARGUMENTS", "At least one key must be provided"));
    EXPECT_TRUE(system->log().empty());
}

TEST_F(KeystrokeTest, ModifierKeyDownThatCannotBeCreatedReleasesTheOnesAlreadyDown) {
    system->failEventCreation(keycodes::Shift, true);
    EXPECT_EQ(keystroke({"t"}, {"cmd", "shift"}),
              errorReply("EVENT_CREATION_FAILED", "Failed to create modifier key events"));
    EXPECT_EQ(system->log(), (Log{"down 55", "up 55"}));
}

TEST_F(KeystrokeTest, KeyEventThatCannotBeCreatedReleasesTheModifiers) {
    system->failEventCreation(17, false);
    EXPECT_EQ(keystroke({"a", "t"}, {"cmd", "shift"}),
              errorReply("EVENT_CREATION_FAILED", "Failed to create keyboard events"));
    EXPECT_EQ(system->log(), (Log{"down 55", "down 56", "down 0 cmd+shift", "up 0 cmd+shift",
                                  "pause 10000us", "up 56", "up 55"}));
}

TEST_F(KeystrokeTest, EarlyReleaseSkipsAKeyUpThatCannotBeCreated) {
    system->failEventCreation([](KeyCode code, bool down) {
        return (code == keycodes::Shift && !down) || (code == 17 && down);
    });
    EXPECT_EQ(keystroke({"t"}, {"cmd", "shift"}),
              errorReply("EVENT_CREATION_FAILED", "Failed to create keyboard events"));
    EXPECT_EQ(system->log(), (Log{"down 55", "down 56", "up 55"}));
}

TEST_F(KeystrokeTest, FinalReleaseFailureStillReleasesTheOtherModifiers) {
    system->failEventCreation(keycodes::Shift, false);
    EXPECT_EQ(keystroke({"t"}, {"cmd", "shift"}),
              errorReply("EVENT_CREATION_FAILED", "Failed to create modifier key events"));
    EXPECT_EQ(system->log(),
              (Log{"down 55", "down 56", "down 17 cmd+shift", "up 17 cmd+shift", "up 55"}));
}

// The key names with their virtual key codes, row by row as the keyboard layer documents them.
// clang-format off
const std::vector<std::pair<std::string, KeyCode>> kExpectedKeyNames = {
    // letters
    {"a", 0}, {"s", 1}, {"d", 2}, {"f", 3}, {"h", 4}, {"g", 5}, {"z", 6}, {"x", 7}, {"c", 8},
    {"v", 9}, {"b", 11}, {"q", 12}, {"w", 13}, {"e", 14}, {"r", 15}, {"y", 16}, {"t", 17},
    {"o", 31}, {"u", 32}, {"i", 34}, {"p", 35}, {"l", 37}, {"j", 38}, {"k", 40}, {"n", 45},
    {"m", 46},
    // digits
    {"1", 18}, {"2", 19}, {"3", 20}, {"4", 21}, {"6", 22}, {"5", 23}, {"9", 25}, {"7", 26},
    {"8", 28}, {"0", 29},
    // function keys
    {"f1", 122}, {"f2", 120}, {"f3", 99}, {"f4", 118}, {"f5", 96}, {"f6", 97}, {"f7", 98},
    {"f8", 100}, {"f9", 101}, {"f10", 109}, {"f11", 103}, {"f12", 111},
    // named keys
    {"space", 49}, {"tab", 48}, {"enter", 36}, {"return", 36}, {"escape", 53}, {"esc", 53},
    {"backspace", 51}, {"delete", 117}, {"home", 115}, {"end", 119}, {"pageup", 116},
    {"pagedown", 121}, {"up", 126}, {"down", 125}, {"left", 123}, {"right", 124},
    // punctuation
    {"equal", 24}, {"minus", 27}, {"rightbracket", 30}, {"leftbracket", 33}, {"quote", 39},
    {"semicolon", 41}, {"backslash", 42}, {"comma", 43}, {"slash", 44}, {"period", 47},
    {"grave", 50},
};
// clang-format on

// What the keys of two Mac layouts type with no modifier held (main block, a few keypad keys).
const std::vector<LayoutKey> kUsLayout = {
    {0, "a"},  {1, "s"},   {2, "d"},  {3, "f"},   {4, "h"},  {5, "g"},  {6, "z"},  {7, "x"},
    {8, "c"},  {9, "v"},   {11, "b"}, {12, "q"},  {13, "w"}, {14, "e"}, {15, "r"}, {16, "y"},
    {17, "t"}, {18, "1"},  {19, "2"}, {20, "3"},  {21, "4"}, {22, "6"}, {23, "5"}, {24, "="},
    {25, "9"}, {26, "7"},  {27, "-"}, {28, "8"},  {29, "0"}, {30, "]"}, {31, "o"}, {32, "u"},
    {33, "["}, {34, "i"},  {35, "p"}, {36, "\r"}, {37, "l"}, {38, "j"}, {39, "'"}, {40, "k"},
    {41, ";"}, {42, "\\"}, {43, ","}, {44, "/"},  {45, "n"}, {46, "m"}, {47, "."}, {48, "\t"},
    {49, " "}, {50, "`"},  {65, "."}, {82, "0"},  {83, "1"},
};
const std::vector<LayoutKey> kAzertyLayout = {
    {0, "q"},         {1, "s"},         {2, "d"},         {3, "f"},   {4, "h"},
    {5, "g"},         {6, "w"},         {7, "x"},         {8, "c"},   {9, "v"},
    {10, "@"},        {11, "b"},        {12, "a"},        {13, "z"},  {14, "e"},
    {15, "r"},        {16, "y"},        {17, "t"},        {18, "&"},  {19, "\xC3\xA9"},
    {20, "\""},       {21, "'"},        {22, "\xC2\xA7"}, {23, "("},  {24, "-"},
    {25, "\xC3\xA7"}, {26, "\xC3\xA8"}, {27, ")"},        {28, "!"},  {29, "\xC3\xA0"},
    {30, "$"},        {31, "o"},        {32, "u"},        {33, ""},   {34, "i"},
    {35, "p"},        {36, "\r"},       {37, "l"},        {38, "j"},  {39, "\xC3\xB9"},
    {40, "k"},        {41, "m"},        {42, ""},         {43, ";"},  {44, "="},
    {45, "n"},        {46, ","},        {47, ":"},        {48, "\t"}, {49, " "},
    {50, "<"},        {65, "."},        {82, "0"},        {83, "1"},
};

TEST_F(KeystrokeTest, LettersDigitsAndPunctuationPressTheKeyThatTypesThemOnTheLayout) {
    struct Case {
        const char* key;
        KeyCode us;
        KeyCode azerty;
    };
    const std::vector<Case> cases = {
        {"a", 0, 12},
        {"Q", 12, 0},
        {"z", 6, 13},
        {"w", 13, 6},
        {"m", 46, 41},
        {"comma", 43, 46},
        {"semicolon", 41, 43},
        {"equal", 24, 44},
        {"minus", 27, 24},
        {"quote", 39, 21},
        // Not typed without a modifier on AZERTY (and not by a keypad key): the US key.
        {"1", 18, 18},
        {"period", 47, 47},
        {"slash", 44, 44},
        // Named keys keep their codes.
        {"return", 36, 36},
        {"space", 49, 49},
        {"left", 123, 123},
        {"f5", 96, 96},
    };
    for (const auto& [layout, id] : {std::pair{&kUsLayout, "com.apple.keylayout.US"},
                                     std::pair{&kAzertyLayout, "com.apple.keylayout.French"}}) {
        system->setKeyboardLayout(id, *layout);
        for (const auto& c : cases) {
            system->clearLog();
            EXPECT_EQ(keystroke({c.key}, {"cmd"}), MethodResult::success(true)) << c.key;
            const auto code = std::to_string(layout == &kUsLayout ? c.us : c.azerty);
            EXPECT_EQ(system->keyEvents(),
                      (Log{"down 55", "down " + code + " cmd", "up " + code + " cmd", "up 55"}))
                << id << " " << c.key;
        }
    }
    // Each layout was reverse-mapped once, however many keys were pressed on it.
    EXPECT_EQ(system->layoutReads(), 2);
}

TEST_F(KeystrokeTest, PastingAndTypingUseTheLayoutToo) {
    system->setKeyboardLayout("com.apple.keylayout.French", kAzertyLayout);
    // The character path types letters with their layout's keys.
    system->failPasteboardWrites(1);
    EXPECT_EQ(call("typeText", ValueMap{{"text", "aA"}}), MethodResult::success(true));
    EXPECT_EQ(system->keyEvents(),
              (Log{"down 12", "up 12", "down 56", "down 12 shift", "up 12 shift", "up 56"}));
    // A layout that has V elsewhere (Dvorak's V is the US period key) pastes with that key.
    system->setKeyboardLayout("com.apple.keylayout.Dvorak", {{47, "v"}, {9, "k"}});
    system->clearLog();
    EXPECT_TRUE(plugin.simulateCmdV());
    EXPECT_EQ(system->keyEvents(), (Log{"down 55", "down 47 cmd", "up 47 cmd", "up 55"}));
}

TEST(KeyNames, EveryNameHasItsCodeInAnyCaseAndNoOtherNameExists) {
    ASSERT_EQ(kExpectedKeyNames.size(), 75u);
    std::vector<std::pair<std::string, KeyCode>> table;
    for (const auto& [name, code] : keyNameTable()) {
        table.emplace_back(std::string(name), code);
    }
    EXPECT_EQ(table, kExpectedKeyNames);
    for (const auto& [name, code] : kExpectedKeyNames) {
        std::string upper = name;
        for (char& ch : upper) {
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        EXPECT_EQ(HostreachPlugin::getKeyCode(name), code) << name;
        EXPECT_EQ(HostreachPlugin::getKeyCode(upper), code) << upper;
    }
}

// Typing uses the letter and digit rows of the same table for single characters.
TEST(KeyNames, TypingTablesAreTheLetterAndDigitRows) {
    int letters = 0;
    int digits = 0;
    for (const auto& [name, code] : kExpectedKeyNames) {
        if (name.size() != 1) {
            continue;
        }
        const char ch = name[0];
        SCOPED_TRACE(name);
        if (ch >= 'a' && ch <= 'z') {
            ++letters;
            EXPECT_EQ(HostreachPlugin::getKeyInfoForCharacter(name), (KeyInfo{code, {}}));
            const std::string upper(1, static_cast<char>(ch - 'a' + 'A'));
            EXPECT_EQ(HostreachPlugin::getKeyInfoForCharacter(upper),
                      (KeyInfo{code, {eventflags::Shift}}));
        } else {
            ++digits;
            EXPECT_EQ(HostreachPlugin::getKeyInfoForCharacter(name), (KeyInfo{code, {}}));
        }
    }
    EXPECT_EQ(letters, 26);
    EXPECT_EQ(digits, 10);
}

TEST(KeyNames, TableHoldsSeventyFiveNamesMatchedAfterLowerCasing) {
    EXPECT_EQ(keyNameTable().size(), 75u);
    struct Case {
        const char* name;
        std::optional<KeyCode> code;
    };
    for (const Case& c : std::vector<Case>{{"a", 0},
                                           {"B", 11},
                                           {"m", 46},
                                           {"0", 29},
                                           {"5", 23},
                                           {"6", 22},
                                           {"F1", 122},
                                           {"f12", 111},
                                           {"Enter", 36},
                                           {"return", 36},
                                           {"ESC", 53},
                                           {"escape", 53},
                                           {"backspace", 51},
                                           {"delete", 117},
                                           {"PageUp", 116},
                                           {"right", 124},
                                           {"grave", 50},
                                           {"rightbracket", 30},
                                           {"f13", std::nullopt},
                                           {"shift", std::nullopt},
                                           {"capslock", std::nullopt},
                                           {"", std::nullopt},
                                           {" a", std::nullopt}}) {
        EXPECT_EQ(HostreachPlugin::getKeyCode(c.name), c.code) << c.name;
    }
}

TEST_F(BridgeTest, PressKeyHoldsTheModifierKeyOfEachMask) {
    EXPECT_TRUE(plugin.pressKey(0, {eventflags::Shift}));
    EXPECT_EQ(system->log(), (Log{"down 56", "down 0 shift", "up 0 shift", "up 56"}));
}

TEST_F(BridgeTest, PressKeyWithOnlyTheFunctionFlagPressesNoModifierKey) {
    EXPECT_TRUE(plugin.pressKey(12, {eventflags::Function}));
    EXPECT_EQ(system->log(), (Log{"down 12 fn", "up 12 fn"}));
}

TEST_F(BridgeTest, PressKeyChoosesShiftFirstForAMaskOfSeveralFlags) {
    EXPECT_TRUE(plugin.pressKey(1, {eventflags::Command | eventflags::Shift, eventflags::Option}));
    EXPECT_EQ(system->log(), (Log{"down 56", "down 58", "down 1 cmd+opt+shift",
                                  "up 1 cmd+opt+shift", "up 58", "up 56"}));
}

TEST_F(BridgeTest, PressKeyReleasesTheModifiersWhenTheKeyCannotBeCreated) {
    system->failEventCreation(0, true);
    EXPECT_FALSE(plugin.pressKey(0, {eventflags::Shift}));
    EXPECT_EQ(system->log(), (Log{"down 56", "up 56"}));
}

TEST_F(BridgeTest, PressKeyGoesOnWithoutAModifierThatCannotBeCreated) {
    system->failEventCreation(keycodes::Shift, true);
    EXPECT_TRUE(plugin.pressKey(0, {eventflags::Shift}));
    EXPECT_EQ(system->log(), (Log{"down 0 shift", "up 0 shift"}));
}

TEST_F(BridgeTest, CommandVPostsFourEventsOrNone) {
    EXPECT_TRUE(plugin.simulateCmdV());
    EXPECT_EQ(system->log(), (Log{"down 55", "down 9 cmd", "up 9 cmd", "up 55"}));
    for (const auto& [code, down] :
         std::vector<std::pair<KeyCode, bool>>{{55, true}, {9, true}, {9, false}, {55, false}}) {
        system->clearLog();
        system->failEventCreation(code, down);
        EXPECT_FALSE(plugin.simulateCmdV());
        EXPECT_TRUE(system->log().empty());
    }
}

}  // namespace
}  // namespace deskhand::testing
