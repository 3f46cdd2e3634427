#pragma once

#include <string>
#include <string_view>

namespace deskhand::relay {

// A session token: 32 bytes from the cryptographic random source, as lowercase hex.
std::string randomToken();
// A verification code: six decimal digits, uniformly drawn from the cryptographic random source.
std::string randomCode();
// An identifier for a new account (16 random bytes, hex).
std::string randomIdentifier();
// SHA-256 of the text, lowercase hex. Tokens and codes are stored only in this form.
std::string sha256Hex(std::string_view text);

}  // namespace deskhand::relay
