#include "core/relay/relay_text.h"

#include <google/protobuf/text_format.h>

namespace deskhand {

std::string relayText(const google::protobuf::Message& message) {
    google::protobuf::TextFormat::Printer printer;
    printer.SetSingleLineMode(true);
    // Keep non-ASCII text readable instead of octal escapes.
    printer.SetUseUtf8StringEscaping(true);
    std::string out;
    printer.PrintToString(message, &out);
    // Single-line mode leaves a trailing space after the last field.
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return message.GetDescriptor()->name() + " { " + out + (out.empty() ? "}" : " }");
}

}  // namespace deskhand
