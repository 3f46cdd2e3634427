#include "core/relay/relay_text.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/text_format.h>

#include <memory>

#include "messenger.pb.h"

namespace deskhand {

namespace {

// Prints a string field as its size only.
class SizeOnlyPrinter final : public google::protobuf::TextFormat::FastFieldValuePrinter {
public:
    void PrintString(const std::string& value,
                     google::protobuf::TextFormat::BaseTextGenerator* generator) const override {
        generator->PrintString("(" + std::to_string(value.size()) + " bytes)");
    }
};

std::unique_ptr<google::protobuf::TextFormat::Printer> makePrinter(bool payloadsAsSize) {
    auto printer = std::make_unique<google::protobuf::TextFormat::Printer>();
    if (payloadsAsSize) {
        for (const auto* descriptor : {veltra::messenger::Message::descriptor(),
                                       veltra::messenger::OutboundMessage::descriptor()}) {
            // The printer owns what it is given.
            printer->RegisterFieldValuePrinter(descriptor->FindFieldByName("payload"),
                                               new SizeOnlyPrinter);
        }
    }
    printer->SetSingleLineMode(true);
    // Keep non-ASCII text readable instead of octal escapes.
    printer->SetUseUtf8StringEscaping(true);
    return printer;
}

// Every message on the stream is logged: the two printers are set up once.
std::string printed(const google::protobuf::Message& message, bool payloadsAsSize) {
    static const auto plain = makePrinter(false);
    static const auto forLog = makePrinter(true);
    std::string out;
    (payloadsAsSize ? forLog : plain)->PrintToString(message, &out);
    // Single-line mode leaves a trailing space after the last field.
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return message.GetDescriptor()->name() + " { " + out + (out.empty() ? "}" : " }");
}

}  // namespace

std::string relayText(const google::protobuf::Message& message) {
    return printed(message, false);
}

std::string relayLogText(const google::protobuf::Message& message) {
    return printed(message, true);
}

}  // namespace deskhand
