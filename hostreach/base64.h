#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostreach/hostreach_export.h"

namespace deskhand {

// RFC 4648 base64 with the standard alphabet, padded with "=", no line breaks.
HOSTREACH_EXPORT std::string encodeBase64(const std::vector<std::uint8_t>& bytes);

}  // namespace deskhand
