#pragma once

#include <QUrl>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace deskhand {

// One key combination split into its key name and modifier words: the text lower-cased and cut
// at every "+" (empty pieces kept); the last piece is the key, the ones before it the modifiers.
struct KeyCombination {
    std::string key;
    std::vector<std::string> modifiers;
};
KeyCombination splitKeyCombination(std::string_view combination);

// The parts of a keypress sequence: the text cut at every ",", each part trimmed, in order
// (empty parts kept; the caller skips them).
std::vector<std::string> splitKeySequence(std::string_view text);

// The most combinations one keypress sequence may press. Each one holds the host bridge and is
// followed by a pause, so a longer sequence is refused before anything is pressed.
constexpr std::size_t kMaxKeySequenceSteps = 64;

// The combinations a sequence presses: its parts that are not empty.
std::size_t countKeySequenceSteps(const std::vector<std::string>& parts);

// Whitespace at both ends removed: the Unicode White_Space characters (blanks, tabs, line
// breaks, no-break spaces and the like) and the byte order mark.
std::string_view trimmed(std::string_view text);

// Reads a tab identifier as an integer: surrounding whitespace (what trimmed() removes) and a
// leading "+" or "-" are accepted, "0x" (or "0X") introduces hexadecimal digits, anything else
// is decimal (a leading 0 included, never octal). Nothing for any other text or a value beyond
// 64 bits.
std::optional<std::int64_t> parseTabId(std::string_view text);

// Parses a URI (RFC 3986). Unescaped characters that only need escaping, such as a blank in a
// path, are tolerated; a text whose structure is not a URI (bad scheme, authority, host or
// port) gives an invalid QUrl. The scheme comes back in lower case.
QUrl parseUri(std::string_view text);

// Whether a parsed link may be opened by "open_link": a valid URI with a scheme that begins
// with "http", or is "mailto" or "tel".
bool isOpenableLink(const QUrl& url);

}  // namespace deskhand
