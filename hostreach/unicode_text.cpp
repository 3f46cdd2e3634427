#include "hostreach/unicode_text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace deskhand::unicodetext {

namespace {

std::string toUtf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace

std::vector<std::string> graphemeClusters(const std::string& text) {
    std::vector<std::string> clusters;
    const icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        // Without break rules, fall back to one code point per character.
        for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
            clusters.push_back(toUtf8(s.tempSubStringBetween(i, s.moveIndex32(i, 1))));
        }
        return clusters;
    }
    it->setText(s);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        clusters.push_back(toUtf8(s.tempSubStringBetween(start, end)));
    }
    return clusters;
}

std::string toLowerCase(const std::string& text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
    s.toLower(icu::Locale::getRoot());
    return toUtf8(s);
}

bool hasEmojiScalar(const std::string& text) {
    const icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
    for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
        if (u_hasBinaryProperty(s.char32At(i), UCHAR_EMOJI)) {
            return true;
        }
    }
    return false;
}

bool isUpperCase(const std::string& character) {
    const icu::UnicodeString s = icu::UnicodeString::fromUTF8(character);
    if (s.isEmpty() || s.countChar32() != 1) {
        return false;
    }
    return u_hasBinaryProperty(s.char32At(0), UCHAR_UPPERCASE);
}

}  // namespace deskhand::unicodetext
