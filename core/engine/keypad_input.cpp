#include "core/engine/keypad_input.h"

#include <QString>
#include <algorithm>
#include <limits>

namespace deskhand {

namespace {

// Unicode White_Space characters and the byte order mark: what a keypad's text may carry
// around a key combination or a number.
bool isWhitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// The code point encoded by the well-formed UTF-8 sequence bytes, or U+FFFD for anything else
// (which is never whitespace).
char32_t decodeOne(std::string_view bytes) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() == 1 && b(0) < 0x80) {
        return b(0);
    }
    char32_t c = 0xFFFD;
    if (bytes.size() == 2 && (b(0) & 0xE0) == 0xC0) {
        c = (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        return c >= 0x80 ? c : 0xFFFD;  // no overlong forms
    }
    if (bytes.size() == 3 && (b(0) & 0xF0) == 0xE0) {
        c = (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        return c >= 0x800 ? c : 0xFFFD;
    }
    return c;
}

bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The length of the UTF-8 sequence that starts text (1 for a stray byte).
std::size_t firstLength(std::string_view text) {
    std::size_t n = 1;
    while (n < text.size() && n < 4 && isContinuation(text[n])) {
        ++n;
    }
    return n;
}

// The length of the UTF-8 sequence that ends text (1 for a stray byte).
std::size_t lastLength(std::string_view text) {
    std::size_t n = 1;
    while (n < text.size() && n < 4 && isContinuation(text[text.size() - n])) {
        ++n;
    }
    return isContinuation(text[text.size() - n]) ? 1 : n;
}

std::string lowerCased(std::string_view text) {
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
            .toLower()
            .toStdString();
    }
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

int digitValue(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9') {
        v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        v = c - 'A' + 10;
    }
    return v < base ? v : -1;
}

}  // namespace

KeyCombination splitKeyCombination(std::string_view combination) {
    const std::string lower = lowerCased(combination);
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = lower.find('+', start);
        if (plus == std::string::npos) {
            pieces.push_back(lower.substr(start));
            break;
        }
        pieces.push_back(lower.substr(start, plus - start));
        start = plus + 1;
    }
    KeyCombination out;
    out.key = std::move(pieces.back());
    pieces.pop_back();
    out.modifiers = std::move(pieces);
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty()) {
        const std::size_t n = firstLength(text);
        if (!isWhitespace(decodeOne(text.substr(0, n)))) {
            break;
        }
        text.remove_prefix(n);
    }
    while (!text.empty()) {
        const std::size_t n = lastLength(text);
        if (!isWhitespace(decodeOne(text.substr(text.size() - n)))) {
            break;
        }
        text.remove_suffix(n);
    }
    return text;
}

std::vector<std::string> splitKeySequence(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view part = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        parts.emplace_back(trimmed(part));
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return parts;
}

std::size_t countKeySequenceSteps(const std::vector<std::string>& parts) {
    return static_cast<std::size_t>(std::count_if(
        parts.begin(), parts.end(), [](const std::string& part) { return !part.empty(); }));
}

std::optional<std::int64_t> parseTabId(std::string_view text) {
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // Accumulate the magnitude as unsigned so that the most negative value fits.
    constexpr std::uint64_t maxPositive =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const std::uint64_t limit = negative ? maxPositive + 1 : maxPositive;
    std::uint64_t magnitude = 0;
    for (const char c : text) {
        const int digit = digitValue(c, base);
        if (digit < 0) {
            return std::nullopt;
        }
        if (magnitude > (limit - static_cast<std::uint64_t>(digit)) / base) {
            return std::nullopt;
        }
        magnitude = magnitude * base + static_cast<std::uint64_t>(digit);
    }
    if (negative) {
        return magnitude == maxPositive + 1 ? std::numeric_limits<std::int64_t>::min()
                                            : -static_cast<std::int64_t>(magnitude);
    }
    return static_cast<std::int64_t>(magnitude);
}

QUrl parseUri(std::string_view text) {
    return QUrl(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                QUrl::TolerantMode);
}

bool isOpenableLink(const QUrl& url) {
    // Links with a fragment ("#section") are accepted like any other.
    if (!url.isValid() || url.scheme().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme();  // QUrl keeps schemes in lower case
    return scheme.startsWith(QLatin1String("http")) || scheme == QLatin1String("mailto") ||
           scheme == QLatin1String("tel");
}

}  // namespace deskhand
