// The local Relay service's checks of what clients send: e-mail addresses, display names,
// host names, and the quoting of outside text in error messages.
//
// Input: one text, given to every check. Checked: a normalized address is lower case, a safe
// file name and its own normalization; a display name is trimmed well-formed UTF-8 of 1 to 100
// printable characters and its own normalization; a host name has only the allowed characters;
// a quoted text is short, has no control characters and is UTF-8 whenever the input is.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "tools/relay/validation.h"

namespace deskhand::fuzz {
namespace {

bool isAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Code points of well-formed UTF-8 (the caller has checked it).
std::size_t codePoints(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

bool hasControlCharacter(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) {
            return true;
        }
        // U+0080 to U+009F, written C2 80 to C2 9F.
        if (b == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                return true;
            }
        }
    }
    return false;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void checkEmail(std::string_view text) {
    const auto email = relay::normalizeEmail(text);
    if (!email) {
        return;
    }
    fuzzCheck(!email->empty() && email->size() <= 254, "an address of a bad length", text);
    fuzzCheck(email->front() != '.' && email->find('/') == std::string::npos &&
                  email->find('\\') == std::string::npos,
              "an address that is not a safe file name", text);
    fuzzCheck(
        std::none_of(
            email->begin(), email->end(),
            [](char c) { return (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80; }),
        "an address that is not lower-case ASCII", text);
    fuzzCheck(std::count(email->begin(), email->end(), '@') == 1, "an address without one @", text);
    fuzzCheck(relay::normalizeEmail(*email) == email, "normalizing an address twice differs", text);
}

void checkDisplayName(std::string_view text) {
    const auto name = relay::normalizeDisplayName(text);
    if (!name) {
        return;
    }
    fuzzCheck(isWellFormedUtf8(*name), "a display name that is not UTF-8", text);
    fuzzCheck(!name->empty() && codePoints(*name) <= relay::kMaxDisplayNameChars,
              "a display name of a bad length", text);
    fuzzCheck(!hasControlCharacter(*name), "a display name with a control character", text);
    fuzzCheck(!isBlank(name->front()) && !isBlank(name->back()), "a display name not trimmed",
              text);
    fuzzCheck(relay::normalizeDisplayName(*name) == name,
              "normalizing a display name twice differs", text);
}

void checkHostname(std::string_view text) {
    if (!relay::isValidHostname(text)) {
        return;
    }
    fuzzCheck(!text.empty() && text.size() <= relay::kMaxHostnameBytes && isAsciiAlnum(text[0]),
              "a host name of a bad length or start", text);
    fuzzCheck(
        std::all_of(text.begin(), text.end(),
                    [](char c) { return isAsciiAlnum(c) || c == '.' || c == '-' || c == '_'; }),
        "a host name with another character", text);
}

void checkQuote(std::string_view text) {
    const std::string quoted = relay::quoteForError(text);
    fuzzCheck(quoted.size() <= 80 + 5, "a quoted text that is too long", text);
    fuzzCheck(quoted.front() == '"' && quoted.back() == '"', "a quoted text without quotes", text);
    for (const char c : quoted) {
        const auto b = static_cast<unsigned char>(c);
        fuzzCheck(b >= 0x20 && b != 0x7F, "a quoted text with a control character", text);
    }
    if (isWellFormedUtf8(text)) {
        fuzzCheck(isWellFormedUtf8(quoted), "quoting broke UTF-8", text);
    }
}

}  // namespace
}  // namespace deskhand::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace deskhand::fuzz;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkEmail(text);
    checkDisplayName(text);
    checkHostname(text);
    checkQuote(text);
    return 0;
}
