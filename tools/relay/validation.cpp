/*
 * Checks and normalizes text from clients before the relay uses it. E-mail addresses and display
 * names are trimmed first and come back as a cleaned copy or none, while hostnames are only
 * accepted or refused. The character tests are written out for ASCII, so the process locale does
 * not affect what is accepted.
 */
#include "tools/relay/validation.h"

#include <algorithm>
#include <cctype>

namespace deskhand::relay {
namespace {

std::string_view trim(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool isAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Accepts "a.b+c" but refuses ".a", "a." and "a..b". The emptiness test must come first, as
// front() and back() need a character.
bool validLocalPart(std::string_view local) {
    if (local.empty() || local.size() > 64 || local.front() == '.' || local.back() == '.') {
        return false;
    }
    if (local.find("..") != std::string_view::npos) {
        return false;
    }
    return std::all_of(local.begin(), local.end(), [](char c) {
        return isAsciiAlnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
    });
}

bool validDomain(std::string_view domain) {
    if (domain.empty() || domain.size() > 253) {
        return false;
    }
    int labels = 0;
    std::size_t start = 0;
    // The "<=" makes a trailing dot fail: for "a." the second round starts at 2, the size, and
    // finds an empty label. For "a.b" the rounds start at 0 and 2, then 4 ends the loop with two
    // labels.
    while (start <= domain.size()) {
        // find() gives npos for the last label; min() turns that into the end of the text.
        const std::size_t end = std::min(domain.find('.', start), domain.size());
        const std::string_view label = domain.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
            return false;
        }
        if (!std::all_of(label.begin(), label.end(),
                         [](char c) { return isAsciiAlnum(c) || c == '-'; })) {
            return false;
        }
        ++labels;
        start = end + 1;
    }
    return labels >= 2;
}

// Number of code points, or none for malformed UTF-8 or control characters.
std::optional<std::size_t> countPrintableUtf8(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t cp = 0;
        // The lead byte's high bits give the sequence length, and the mask keeps its payload bits.
        // A stray continuation byte matches no branch and is refused.
        if (lead < 0x80) {
            length = 1;
            cp = lead;
        } else if ((lead & 0xe0) == 0xc0) {
            length = 2;
            cp = lead & 0x1f;
        } else if ((lead & 0xf0) == 0xe0) {
            length = 3;
            cp = lead & 0x0f;
        } else if ((lead & 0xf8) == 0xf0) {
            length = 4;
            cp = lead & 0x07;
        } else {
            return std::nullopt;
        }
        // Checked before the continuation bytes are read, so a sequence cut off at the end is
        // refused rather than read past.
        if (i + length > text.size()) {
            return std::nullopt;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) {
                return std::nullopt;
            }
            // Each continuation byte adds six bits: for C3 A9, 0x03 shifted left by six and
            // combined with 0x29 gives 0xE9.
            cp = (cp << 6) | (next & 0x3f);
        }
        // Tested on the decoded value, so the two-byte control characters 0x80 to 0x9f are caught
        // too.
        if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0)) {
            return std::nullopt;
        }
        i += length;
        ++count;
    }
    return count;
}

}  // namespace

std::optional<std::string> normalizeEmail(std::string_view raw) {
    const std::string_view text = trim(raw);
    if (text.size() > 254) {
        return std::nullopt;
    }
    const std::size_t at = text.find('@');
    // Requires exactly one "@", so the split below is unambiguous.
    if (at == std::string_view::npos || text.find('@', at + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    if (!validLocalPart(text.substr(0, at)) || !validDomain(text.substr(at + 1))) {
        return std::nullopt;
    }
    std::string result(text);
    // Runs after validation, when only ASCII is left, so spellings that differ in case give the
    // same result.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

std::optional<std::string> normalizeDisplayName(std::string_view raw) {
    const std::string_view text = trim(raw);
    // A code point takes at most four bytes, so more than 400 bytes cannot be 100 characters; this
    // avoids decoding huge input.
    if (text.empty() || text.size() > kMaxDisplayNameChars * 4) {
        return std::nullopt;
    }
    const auto count = countPrintableUtf8(text);
    if (!count || *count > kMaxDisplayNameChars) {
        return std::nullopt;
    }
    return std::string(text);
}

// Neither trims nor changes case, so names differing only in case stay distinct.
bool isValidHostname(std::string_view hostname) {
    if (hostname.empty() || hostname.size() > kMaxHostnameBytes ||
        !isAsciiAlnum(hostname.front())) {
        return false;
    }
    return std::all_of(hostname.begin(), hostname.end(),
                       [](char c) { return isAsciiAlnum(c) || c == '.' || c == '-' || c == '_'; });
}

std::string quoteForError(std::string_view text) {
    constexpr std::size_t limit = 80;
    // Cut at a character boundary: the text goes into a protobuf string, which must stay
    // valid UTF-8 (a split character breaks the stream that carries it).
    std::size_t cut = std::min(limit, text.size());
    // If a three-byte character fills bytes 79 to 81, text[80] is a continuation byte; cut steps
    // back to 79 and the whole character is left out.
    if (cut < text.size()) {
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) {
            --cut;
        }
    }
    std::string out = "\"";
    for (const char c : text.substr(0, cut)) {
        const auto u = static_cast<unsigned char>(c);
        // Control characters become "?", while bytes from 0x80 up pass unchanged to keep
        // multi-byte characters whole. The result is at most 85 bytes: 80 of text, two quotes and
        // three dots.
        out.push_back(u < 0x20 || u == 0x7f ? '?' : c);
    }
    if (text.size() > limit) {
        out += "...";
    }
    out += "\"";
    return out;
}

}  // namespace deskhand::relay
