#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/channel_value.h"

namespace deskhand {

// Keypad payloads: JSON objects whose members keep the order they were added in.
using Json = nlohmann::ordered_json;

// Limits beyond which a payload cannot be a keypad command and is treated as undecodable.
constexpr std::size_t kMaxKeypadPayloadBytes = 1024 * 1024;
constexpr int kMaxKeypadPayloadDepth = 32;
// Object members in all (an ordered object finds each new member by a linear search, so a
// payload with very many members would hold the event loop for seconds).
constexpr std::size_t kMaxKeypadPayloadMembers = 1024;

// Which of the limits above text passes, as a short description ("Payload larger than 1048576
// bytes"); nothing when it stays within all of them.
std::optional<std::string> keypadJsonLimitPassed(std::string_view text);

// Decodes one JSON text. Gives nothing for text that is not JSON, is larger, nested deeper or
// holds more object members than the limits above, holds ill-formed UTF-8, or holds a number
// beyond the range of a double; whyNot (when given) then says why, without quoting the text
// ("not valid JSON at byte 12", a limit passed). Never throws.
std::optional<Json> decodeKeypadJson(std::string_view text, std::string* whyNot = nullptr);

// Writes compactly (no whitespace between tokens), members in insertion order; ill-formed UTF-8
// in strings is written as U+FFFD instead of failing.
std::string encodeKeypadJson(const Json& value);

// Appends text written as one JSON string, exactly as encodeKeypadJson would write it.
void appendKeypadJsonString(std::string& out, std::string_view text);

// The length of UTF-8 text in characters (Unicode scalar values), as "12 characters" or
// "1 character": what the logs show of a typed text instead of the text itself.
std::string lengthText(std::string_view text);

// A host channel value as JSON: integers stay integers, floating-point numbers stay numbers
// (a NaN or infinity is written as null), maps keep their member order.
Json jsonFromChannelValue(const toolkit::Value& value);

// The text form of a host channel value in a record or a log line: a string as it is, an
// integer in decimal, true/false, null, and JSON for the rest.
std::string channelValueText(const toolkit::Value& value);

}  // namespace deskhand
