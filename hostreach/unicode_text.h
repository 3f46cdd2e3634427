#pragma once

// The Unicode questions that typing asks of a text (answered by ICU's character database).

#include <string>
#include <vector>

#include "hostreach/hostreach_export.h"

namespace deskhand::unicodetext {

// The user-perceived characters (extended grapheme clusters) of a UTF-8 text, in order, each as
// UTF-8. Ill-formed sequences come out as U+FFFD.
HOSTREACH_EXPORT std::vector<std::string> graphemeClusters(const std::string& text);

// The full Unicode lower-case mapping of a UTF-8 text (locale independent).
HOSTREACH_EXPORT std::string toLowerCase(const std::string& text);

// True when one of the text's Unicode scalars has the Emoji property.
HOSTREACH_EXPORT bool hasEmojiScalar(const std::string& text);

// True when the text is one Unicode scalar with the Uppercase property.
HOSTREACH_EXPORT bool isUpperCase(const std::string& character);

}  // namespace deskhand::unicodetext
