// The keypad's text parameters: key sequences and combinations, tab identifiers and URIs.
//
// Input: one text, given to every parser. Checked: a sequence has one part per "," plus one,
// each part trimmed; a combination has one modifier per "+"; trimming is idempotent and stays
// inside the text; a tab identifier reads as the plain reading of its digits does (decimal, or
// hexadecimal after "0x"); a link accepted for opening has an accepted scheme, also when read
// again from its own text form.
#include <QString>
#include <QUrl>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/keypad_input.h"
#include "fuzz/fuzz_support.h"

namespace deskhand::fuzz {
namespace {

// The tab identifier as std::from_chars reads it after trimming, sign and "0x" are handled
// here: the reference reading.
std::optional<std::int64_t> referenceTabId(std::string_view text) {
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
    if (text.empty() || text.front() == '+' || text.front() == '-') {
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    constexpr auto maxPositive =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (magnitude > maxPositive + (negative ? 1 : 0)) {
        return std::nullopt;
    }
    if (negative) {
        return magnitude == maxPositive + 1 ? std::numeric_limits<std::int64_t>::min()
                                            : -static_cast<std::int64_t>(magnitude);
    }
    return static_cast<std::int64_t>(magnitude);
}

void checkSequence(std::string_view text) {
    const auto parts = splitKeySequence(text);
    fuzzCheck(
        parts.size() == static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1,
        "a sequence lost or gained parts", text);
    std::size_t steps = 0;
    for (const auto& part : parts) {
        fuzzCheck(trimmed(part) == part, "a sequence part is not trimmed", part);
        if (part.empty()) {
            continue;
        }
        ++steps;
        const KeyCombination combination = splitKeyCombination(part);
        fuzzCheck(combination.modifiers.size() ==
                      static_cast<std::size_t>(std::count(part.begin(), part.end(), '+')),
                  "a combination lost or gained modifiers", part);
        fuzzCheck(combination.key.find('+') == std::string::npos, "a key name holds a \"+\"", part);
    }
    fuzzCheck(countKeySequenceSteps(parts) == steps, "steps miscounted", text);
}

void checkTrim(std::string_view text) {
    const std::string_view t = trimmed(text);
    fuzzCheck(t.data() >= text.data() && t.data() + t.size() <= text.data() + text.size(),
              "trimming left the text", text);
    fuzzCheck(trimmed(t) == t, "trimming is not idempotent", text);
}

void checkTabId(std::string_view text) {
    const auto parsed = parseTabId(text);
    fuzzCheck(parsed == referenceTabId(text), "a tab identifier was misread", text);
    if (parsed) {
        fuzzCheck(parseTabId(std::to_string(*parsed)) == parsed,
                  "a tab identifier does not read back", text);
    }
}

void checkUri(std::string_view text) {
    const QUrl url = parseUri(text);
    if (!isOpenableLink(url)) {
        return;
    }
    const QString scheme = url.scheme();
    fuzzCheck(scheme == scheme.toLower(), "a scheme is not lower case", text);
    fuzzCheck(scheme.startsWith(QLatin1String("http")) || scheme == QLatin1String("mailto") ||
                  scheme == QLatin1String("tel"),
              "a link with another scheme was accepted", text);
    const std::string again = url.toString(QUrl::FullyEncoded).toStdString();
    fuzzCheck(isWellFormedUtf8(again), "a link's text form is not UTF-8", text);
    fuzzCheck(isOpenableLink(parseUri(again)), "a link's own text form is refused", again);
}

}  // namespace
}  // namespace deskhand::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace deskhand::fuzz;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkSequence(text);
    checkTrim(text);
    checkTabId(text);
    checkUri(text);
    return 0;
}
