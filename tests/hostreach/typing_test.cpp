// Typing: permission, the whole-text paste, the character path and the pasteboard's return.
#include <gtest/gtest.h>

#include "hostreach/key_codes.h"
#include "hostreach/unicode_text.h"
#include "tests/hostreach/bridge_fixture.h"

namespace deskhand::testing {
namespace {

using namespace std::chrono_literals;
using toolkit::MethodResult;
using toolkit::ValueMap;

const Log kCommandV = {"down 55", "down 9 cmd", "up 9 cmd", "up 55"};

std::string typedWrite(const std::string& text) {
    return "pasteboard write [text \"" + text + "\" transient concealed typed]";
}

Log concat(std::initializer_list<Log> parts) {
    Log out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

PasteboardItem imageItem() {
    return PasteboardItem{
        {{"public.png", {0x89, 'P', 'N', 'G', 1, 2, 3}}, {"public.tiff", {'M', 'M', 0, 42}}}};
}

PasteboardItem richTextItem() {
    const std::string rtf = "{\\rtf1 hi}";
    return PasteboardItem{
        {{"public.rtf", {rtf.begin(), rtf.end()}}, {"public.utf8-plain-text", {'h', 'i'}}}};
}

class TypingTest : public BridgeTest {
protected:
    MethodResult typeText(const std::string& text) {
        return call("typeText", ValueMap{{"text", text}});
    }
};

TEST_F(TypingTest, EmptyTextIsReportedEvenWithoutPermission) {
    system->setTrusted(false);
    EXPECT_EQ(typeText(""), errorReply("EMPTY_TEXT", "Text cannot be empty"));
    EXPECT_TRUE(system->log().empty());
}

TEST_F(TypingTest, WithoutAccessibilityPermissionNothingIsTouched) {
    system->setTrusted(false);
    system->setPasteboard({FakeHostSystem::stringItem("keep me")});
    EXPECT_EQ(typeText("hello"),
              errorReply("ACCESSIBILITY_PERMISSION_REQUIRED",
                         "This app needs Accessibility permissions to type text. Please go to "
                         "System Preferences > Security & Privacy > Privacy > Accessibility and "
                         "add this app."));
    EXPECT_TRUE(system->log().empty());
    EXPECT_EQ(system->pasteboard(), (std::vector{FakeHostSystem::stringItem("keep me")}));
}

TEST_F(TypingTest, WholeTextIsPastedOnceAndTheStringComesBackAfterATenthOfASecond) {
    const auto saved = std::vector{FakeHostSystem::stringItem("S")};
    system->setPasteboard(saved);

    EXPECT_EQ(typeText("Hello, world! 123"), MethodResult::success(true));
    EXPECT_EQ(system->log(), concat({{"pasteboard clear", typedWrite("Hello, world! 123")},
                                     kCommandV,
                                     {"schedule 100ms"}}));
    // The typed text is on the pasteboard, marked for clipboard history tools.
    ASSERT_EQ(system->pasteboard().size(), 1u);
    EXPECT_TRUE(system->pasteboard()[0].find("org.nspasteboard.TransientType"));
    EXPECT_TRUE(system->pasteboard()[0].find("org.nspasteboard.ConcealedType"));

    system->clearLog();
    system->advance(99ms);
    EXPECT_EQ(system->pasteboardString(), "Hello, world! 123");
    system->advance(1ms);
    EXPECT_EQ(system->log(), (Log{"pasteboard clear", "pasteboard write [text \"S\"]"}));
    EXPECT_EQ(system->pasteboard(), saved);
    EXPECT_EQ(system->pendingWork(), 0u);
}

TEST_F(TypingTest, EveryItemWithAllItsTypesIsRestored) {
    const std::vector<std::vector<PasteboardItem>> boards = {
        {imageItem()},
        {richTextItem()},
        {imageItem(), FakeHostSystem::stringItem("second"), richTextItem()},
    };
    for (const auto& board : boards) {
        SCOPED_TRACE(FakeHostSystem::describeItems(board));
        system->setPasteboard(board);
        EXPECT_EQ(typeText("x y"), MethodResult::success(true));
        EXPECT_EQ(system->pasteboardString(), "x y");
        system->runMainQueue();
        EXPECT_EQ(system->pasteboard(), board);
    }
}

TEST_F(TypingTest, AnEmptyPasteboardIsEmptyAgainAfterTheWholeTextPaste) {
    EXPECT_EQ(typeText("abc"), MethodResult::success(true));
    system->runMainQueue();
    EXPECT_TRUE(system->pasteboard().empty());
}

TEST_F(TypingTest, FailedPasteFallsBackToCharacters) {
    system->setPasteboard({FakeHostSystem::stringItem("S")});
    system->failPasteboardWrites(1);

    EXPECT_EQ(typeText("A1"), MethodResult::success(true));
    EXPECT_EQ(system->log(),
              concat({{"pasteboard clear", "pasteboard write refused",
                       // nothing was pasted: the user's string is back at once
                       "pasteboard clear", "pasteboard write [text \"S\"]"},
                      {"down 56", "down 0 shift", "up 0 shift", "up 56", "pause 100000us"},
                      {"pasteboard clear", typedWrite("1")},
                      kCommandV,
                      {"schedule 50ms", "pause 100000us"}}));
    system->runMainQueue();
    EXPECT_EQ(system->pasteboardString(), "S");
    EXPECT_EQ(system->pasteboard().size(), 1u);
}

TEST_F(TypingTest, CharacterPathTypesGraphemeClusters) {
    system->failPasteboardWrites(1);
    // e + combining acute accent is one character; so is a family joined by zero-width joiners.
    const std::string eAcute = "e\xCC\x81";
    const std::string family = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    EXPECT_EQ(typeText("b" + eAcute + family + "\n"), MethodResult::success(true));
    Log writes;
    for (const auto& entry : system->log()) {
        if (entry.starts_with("pasteboard write [text")) {
            writes.push_back(entry);
        }
    }
    EXPECT_EQ(writes, (Log{typedWrite(eAcute), typedWrite(family)}));
    Log keys = system->keyEvents();
    EXPECT_EQ(keys.front(), "down 11");
    EXPECT_EQ(keys.back(), "up 36");
    int pauses = 0;
    for (const auto& entry : system->log()) {
        pauses += entry == "pause 100000us";
    }
    EXPECT_EQ(pauses, 4);
}

TEST_F(TypingTest, PastedCharactersInARowStillGiveBackTheUsersPasteboard) {
    const auto saved = std::vector{imageItem()};
    system->setPasteboard(saved);
    system->failPasteboardWrites(1);
    EXPECT_EQ(typeText("1\xC3\xA9#"), MethodResult::success(true));
    system->runMainQueue();
    EXPECT_EQ(system->pasteboard(), saved);
}

TEST_F(TypingTest, CallsInQuickSuccessionWaitForTheEarlierRestoreAndGiveBackThePasteboard) {
    const auto saved = std::vector{FakeHostSystem::stringItem("S")};
    system->setPasteboard(saved);
    EXPECT_EQ(typeText("one"), MethodResult::success(true));
    system->advance(30ms);
    std::vector<MethodResult> replies;
    for (const char* text : {"two", "three"}) {
        plugin.handleMethodCall({"typeText", ValueMap{{"text", text}}},
                                [&](MethodResult r) { replies.push_back(std::move(r)); });
    }
    // The first text stays on the pasteboard until its restore is due.
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(system->pasteboardString(), "one");
    system->advance(69ms);
    EXPECT_EQ(system->pasteboardString(), "one");
    system->advance(1ms);  // the first restore, then the second call
    EXPECT_EQ(replies, std::vector<MethodResult>{MethodResult::success(true)});
    EXPECT_EQ(system->pasteboardString(), "two");
    system->runMainQueue();
    EXPECT_EQ(replies.size(), 2u);
    EXPECT_EQ(system->pasteboard(), saved);
    EXPECT_EQ(system->pendingWork(), 0u);
}

TEST_F(TypingTest, CancelTypingAnswersTheWaitingCallsWithoutTypingThem) {
    const auto saved = std::vector{FakeHostSystem::stringItem("S")};
    system->setPasteboard(saved);
    EXPECT_EQ(typeText("one"), MethodResult::success(true));
    std::vector<MethodResult> replies;
    for (const char* text : {"two", "three"}) {
        plugin.handleMethodCall({"typeText", ValueMap{{"text", text}}},
                                [&](MethodResult r) { replies.push_back(std::move(r)); });
    }
    system->clearLog();
    EXPECT_EQ(call("cancelTyping"), MethodResult::success(2));
    const MethodResult cancelled = errorReply("CANCELLED",
                                              "Typing was cancelled before this "
                                              "text was typed");
    EXPECT_EQ(replies, (std::vector<MethodResult>{cancelled, cancelled}));
    system->runMainQueue();
    // Only the first paste's restore ran: no key was pressed, nothing else was written.
    EXPECT_TRUE(system->keyEvents().empty());
    EXPECT_EQ(system->pasteboard(), saved);
    // Nothing waits any more: the next call types at once.
    EXPECT_EQ(call("cancelTyping"), MethodResult::success(0));
    EXPECT_EQ(typeText("four"), MethodResult::success(true));
    EXPECT_EQ(system->pasteboardString(), "four");
}

TEST_F(TypingTest, ARestoreLeavesWhatWasCopiedMeanwhile) {
    system->setPasteboard({FakeHostSystem::stringItem("S")});
    EXPECT_EQ(typeText("typed"), MethodResult::success(true));
    system->advance(50ms);
    const auto copied = std::vector{FakeHostSystem::stringItem("U")};
    system->setPasteboard(copied);  // the user (or a keypad's Command+C) copies
    system->clearLog();
    system->runMainQueue();
    EXPECT_EQ(system->pasteboard(), copied);
    EXPECT_TRUE(system->log().empty()) << "the restore did not touch the pasteboard";
}

// Where the application that was sent the paste asks for the text later (X11), the restore
// waits for it to have read the text, and the next call waits for the restore.
TEST_F(TypingTest, ARestoreWaitsUntilThePastedTextHasBeenRead) {
    const auto saved = std::vector{FakeHostSystem::stringItem("S")};
    system->setPasteboard(saved);
    system->setReadersComeLater(true);
    std::vector<MethodResult> replies;
    for (const char* text : {"one", "two"}) {
        plugin.handleMethodCall({"typeText", ValueMap{{"text", text}}},
                                [&](MethodResult r) { replies.push_back(std::move(r)); });
    }
    system->clearLog();
    system->advance(100ms);
    EXPECT_EQ(system->log(), Log{"wait for a reader 2000ms"});
    system->advance(500ms);
    EXPECT_EQ(system->pasteboardString(), "one") << "nobody has read it yet";
    EXPECT_EQ(replies.size(), 1u);

    system->readPasteboard();  // the restore, then the second call
    EXPECT_EQ(system->pasteboardString(), "two");
    ASSERT_EQ(replies.size(), 2u);

    // Nobody reads the second text: it goes back at the reader limit, and not sooner.
    system->advance(100ms + 1999ms);
    EXPECT_EQ(system->pasteboardString(), "two");
    system->advance(1ms);
    EXPECT_EQ(system->pasteboard(), saved);
    EXPECT_EQ(replies, (std::vector<MethodResult>{MethodResult::success(true),
                                                  MethodResult::success(true)}));
    EXPECT_EQ(system->pendingWork(), 0u);
}

TEST_F(TypingTest, ARestoreWaitingForAReaderEndsWhenSomethingIsCopied) {
    system->setPasteboard({FakeHostSystem::stringItem("S")});
    system->setReadersComeLater(true);
    EXPECT_EQ(typeText("typed"), MethodResult::success(true));
    system->advance(100ms);
    std::vector<MethodResult> replies;
    plugin.handleMethodCall({"typeText", ValueMap{{"text", "next"}}},
                            [&](MethodResult r) { replies.push_back(std::move(r)); });
    EXPECT_TRUE(replies.empty());
    system->setPasteboard({FakeHostSystem::stringItem("U")});  // copied elsewhere
    // The waiting call ran at once, and gives back what was copied.
    ASSERT_EQ(replies, std::vector<MethodResult>{MethodResult::success(true)});
    system->readPasteboard();
    system->runMainQueue();
    EXPECT_EQ(system->pasteboardString(), "U");
    EXPECT_EQ(system->pendingWork(), 0u);
}

TEST_F(TypingTest, CommandVThatCannotBeCreatedFallsBackAndRestoresOnSchedule) {
    system->setPasteboard({FakeHostSystem::stringItem("S")});
    system->failEventCreation(keycodes::V, true);
    // Letters are typed with their keys; the digit needs a paste, which fails too.
    EXPECT_EQ(typeText("ab1c"), errorReply("TYPE_FAILED", "Failed to type character: 1"));
    EXPECT_EQ(system->keyEvents(), (Log{"down 0", "up 0", "down 11", "up 11"}));
    EXPECT_EQ(system->pendingWork(), 1u);  // the whole-text paste's restore
    system->runMainQueue();
    EXPECT_EQ(system->pasteboardString(), "S");
}

TEST_F(TypingTest, AKeyThatCannotBePressedEndsTheCall) {
    system->failPasteboardWrites(1);
    system->failEventCreation(keycodes::Space, false);
    EXPECT_EQ(typeText("a b"), errorReply("TYPE_FAILED", "Failed to type character:  "));
    EXPECT_EQ(system->keyEvents(), (Log{"down 0", "up 0"}));
}

TEST_F(TypingTest, WriteRefusedForACharacterIsATypeFailure) {
    system->failPasteboardWrites(2);
    EXPECT_EQ(typeText("\xE2\x82\xAC"),
              errorReply("TYPE_FAILED", "Failed to type character: \xE2\x82\xAC"));
    EXPECT_TRUE(system->keyEvents().empty());
    EXPECT_TRUE(system->pasteboard().empty());
}

TEST_F(TypingTest, CharacterByCharacterTypingStopsAtAHundredCharactersBeforeTypingAny) {
    const auto saved = std::vector{FakeHostSystem::stringItem("S")};
    // 100 user-perceived characters, one of them an "e" with a combining accent.
    const std::string hundred = std::string(99, 'q') + "e\u0301";
    system->setPasteboard(saved);
    system->failPasteboardWrites(1);  // the whole-text paste fails
    EXPECT_EQ(typeText(hundred), MethodResult::success(true));
    EXPECT_EQ(system->keyEvents().size(), 99u * 2 + 4);  // 99 key presses, one paste

    system->runMainQueue();
    system->clearLog();
    system->failPasteboardWrites(1);
    EXPECT_EQ(typeText(hundred + "q"),
              errorReply("TEXT_TOO_LONG",
                         "Text too long to type character by character: 101 characters (at most "
                         "100)"));
    EXPECT_TRUE(system->keyEvents().empty());
    EXPECT_EQ(system->pasteboard(), saved);

    // A text that can be pasted has no such bound.
    system->clearLog();
    EXPECT_EQ(typeText(std::string(100000, 'q')), MethodResult::success(true));
    EXPECT_EQ(system->keyEvents(), kCommandV);
}

TEST_F(BridgeTest, OneCharacterPasteLeavesTheCharacterWhenThereWasNothingToGiveBack) {
    EXPECT_TRUE(plugin.pasteCharacter("#"));
    EXPECT_EQ(system->pendingWork(), 0u);
    EXPECT_EQ(system->pasteboardString(), "#");

    system->setPasteboard({FakeHostSystem::stringItem("S")});
    system->clearLog();
    EXPECT_TRUE(plugin.pasteCharacter("#"));
    EXPECT_EQ(system->log(),
              concat({{"pasteboard clear", typedWrite("#")}, kCommandV, {"schedule 50ms"}}));
    system->runMainQueue();
    EXPECT_EQ(system->pasteboardString(), "S");
}

TEST_F(BridgeTest, EachCharacterTakesItsWay) {
    struct Case {
        std::string character;
        Log events;  // key events, or empty for a paste
    };
    const std::vector<Case> cases = {
        {"\n", {"down 36", "up 36"}},
        {"\t", {"down 48", "up 48"}},
        {" ", {"down 49", "up 49"}},
        {"q", {"down 12", "up 12"}},
        {"Q", {"down 56", "down 12 shift", "up 12 shift", "up 56"}},
        {"5", {}},
        {"#", {}},
        {"*", {}},
        {",", {}},
        {"\x01", {}},
        {"\r\n", {}},
        {"\xC3\xA9", {}},          // é
        {"\xF0\x9F\x98\x80", {}},  // grinning face
        {"\xD0\x96", {}},          // Cyrillic Zhe
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.character);
        system->setPasteboard({});
        system->clearLog();
        EXPECT_TRUE(plugin.typeCharacter(c.character));
        if (c.events.empty()) {
            EXPECT_EQ(system->log(),
                      concat({{"pasteboard clear", typedWrite(c.character)}, kCommandV}));
        } else {
            EXPECT_EQ(system->log(), c.events);
        }
    }
}

TEST(KeyInfoForCharacter, LettersWithShiftWhenUpperCaseDigitsPlain) {
    using Info = std::optional<KeyInfo>;
    EXPECT_EQ(HostreachPlugin::getKeyInfoForCharacter("a"), (Info{KeyInfo{0, {}}}));
    EXPECT_EQ(HostreachPlugin::getKeyInfoForCharacter("M"),
              (Info{KeyInfo{46, {eventflags::Shift}}}));
    EXPECT_EQ(HostreachPlugin::getKeyInfoForCharacter("7"), (Info{KeyInfo{26, {}}}));
    EXPECT_EQ(HostreachPlugin::getKeyInfoForCharacter("0"), (Info{KeyInfo{29, {}}}));
    EXPECT_EQ(HostreachPlugin::getKeyInfoForCharacter("#"), std::nullopt);
    EXPECT_EQ(HostreachPlugin::getKeyInfoForCharacter("\xC3\xA9"), std::nullopt);
}

TEST(UnicodeText, EmojiPropertyAmongAsciiCharacters) {
    std::string withEmoji;
    for (int c = 0x20; c < 0x7f; ++c) {
        if (unicodetext::hasEmojiScalar(std::string(1, static_cast<char>(c)))) {
            withEmoji += static_cast<char>(c);
        }
    }
    EXPECT_EQ(withEmoji, "#*0123456789");
    EXPECT_TRUE(unicodetext::hasEmojiScalar("\xF0\x9F\x98\x80"));
    EXPECT_FALSE(unicodetext::hasEmojiScalar("\xC3\xA9"));
}

}  // namespace
}  // namespace deskhand::testing
