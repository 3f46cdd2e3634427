#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace deskhand::relay {

// Largest accepted sizes of what clients send.
inline constexpr std::size_t kMaxYamlBytes = 1024 * 1024;
inline constexpr std::size_t kMaxPayloadBytes = 3 * 1024 * 1024;
inline constexpr std::size_t kMaxMessageIdBytes = 128;
inline constexpr std::size_t kMaxDisplayNameChars = 100;
inline constexpr std::size_t kMaxHostnameBytes = 253;

// The address trimmed and lower-cased, or none when it is not a plain e-mail address
// (local part of letters, digits and "._%+-", a dotted domain). The result is safe to use as a
// file name: it never contains "/" or "\" and never starts with ".".
std::optional<std::string> normalizeEmail(std::string_view raw);

// The display name trimmed, or none when it is empty, too long, not UTF-8 or holds control
// characters.
std::optional<std::string> normalizeDisplayName(std::string_view raw);

// A client's routing name: 1 to 253 bytes of letters, digits, ".", "-" and "_", starting with a
// letter or digit.
bool isValidHostname(std::string_view hostname);

// Shortens a text that goes into an error message so that outside input cannot make it huge.
std::string quoteForError(std::string_view text);

}  // namespace deskhand::relay
