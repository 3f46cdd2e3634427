/*
 * Produces the relay's random values and digests with OpenSSL. fillRandom() supplies the bytes,
 * which are either hex-encoded for tokens and identifiers or reduced to six decimal digits for
 * codes. A failing OpenSSL call becomes a std::runtime_error, so a caller gets no value rather
 * than a weak one.
 */
#include "tools/relay/secrets.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace deskhand::relay {
namespace {

void fillRandom(unsigned char* data, std::size_t size) {
    if (RAND_bytes(data, static_cast<int>(size)) != 1) {
        throw std::runtime_error("the cryptographic random source failed");
    }
}

std::string toHex(const unsigned char* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0f]);
    }
    return out;
}

std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    fillRandom(buffer.data(), buffer.size());
    return toHex(buffer.data(), buffer.size());
}

}  // namespace

std::string randomToken() {
    return randomHex(32);
}

std::string randomIdentifier() {
    return randomHex(16);
}

std::string randomCode() {
    // Rejection sampling keeps the six digits uniform: 4'294'000'000 is the largest multiple of
    // 1'000'000 not above 2^32.
    constexpr std::uint32_t limit = 4'294'000'000U;
    std::uint32_t value = 0;
    // Only 967'296 of the 2^32 possible values are redrawn, about one in 4'440, so a second round
    // is rare.
    do {
        std::array<unsigned char, 4> bytes{};
        fillRandom(bytes.data(), bytes.size());
        value = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    } while (value >= limit);
    std::string code = std::to_string(value % 1'000'000U);
    // Restores leading zeros: a value of 1'000'042 leaves 42, and four zeros in front make
    // "000042".
    return std::string(6 - code.size(), '0') + code;
}

std::string sha256Hex(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    // The buffer fits the largest OpenSSL digest; length cuts it to the 32 bytes SHA-256 wrote,
    // giving 64 characters.
    return toHex(digest.data(), length);
}

}  // namespace deskhand::relay
