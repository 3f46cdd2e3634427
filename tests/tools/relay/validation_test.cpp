// The local relay's checks of what clients send, case by case.
#include "tools/relay/validation.h"

#include <gtest/gtest.h>

#include <string>

namespace deskhand::relay {
namespace {

TEST(RelayValidation, DisplayNamesMustBeWellFormedUtf8) {
    const struct {
        const char* what;
        std::string name;
        bool accepted;
    } cases[] = {
        {"plain", "Ann", true},
        {"accents and emoji", "Zo\u00eb \U0001F600", true},
        {"trimmed", "  Ann\t", true},
        {"overlong A", "x\xC1\x81", false},
        {"overlong slash", "x\xE0\x80\xAF", false},
        {"overlong four bytes", "x\xF0\x80\x80\x81", false},
        {"surrogate", "x\xED\xA0\x80", false},
        {"past U+10FFFF", "x\xF4\x90\x80\x80", false},
        {"lone continuation", "x\x80", false},
        {"cut short", "x\xE2\x82", false},
        {"C1 control", "x\xC2\x85", false},
        {"empty", "  ", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizeDisplayName(c.name).has_value(), c.accepted) << c.what;
    }
    EXPECT_EQ(normalizeDisplayName("  Ann\t"), "Ann");
}

TEST(RelayValidation, QuotedTextIsCutAtACharacterBoundary) {
    EXPECT_EQ(quoteForError("short"), "\"short\"");
    EXPECT_EQ(quoteForError(std::string(79, 'x') + "\u00e9" + "tail"),
              "\"" + std::string(79, 'x') + "...\"");
    EXPECT_EQ(quoteForError(std::string(77, 'x') + "\U0001F600" + "tail"),
              "\"" + std::string(77, 'x') + "...\"");
    EXPECT_EQ(quoteForError(std::string(78, 'x') + "\u00e9"),
              "\"" + std::string(78, 'x') + "\u00e9\"");
    EXPECT_EQ(quoteForError("a\nb"), "\"a?b\"");
}

}  // namespace
}  // namespace deskhand::relay
