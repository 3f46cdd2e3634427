#include "core/relay/relay_text.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/reflection.h>

#include <vector>

#include "messenger.pb.h"

namespace deskhand {

namespace {

using google::protobuf::FieldDescriptor;

// A quoted string as the text format writes it: quotes, backslashes and control characters
// escaped, everything else (UTF-8 text among it) as it is.
void appendQuoted(std::string& out, const std::string& value) {
    out.push_back('"');
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\'':
                out += "\\'";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    out.push_back('\\');
                    out.push_back(static_cast<char>('0' + (byte >> 6)));
                    out.push_back(static_cast<char>('0' + ((byte >> 3) & 7)));
                    out.push_back(static_cast<char>('0' + (byte & 7)));
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

bool payloadShownBySize(const FieldDescriptor& field) {
    const auto* owner = field.containing_type();
    return field.name() == "payload" && (owner == veltra::messenger::Message::descriptor() ||
                                         owner == veltra::messenger::OutboundMessage::descriptor());
}

void appendFields(std::string& out, const google::protobuf::Message& message, bool payloadsAsSize);

void appendValue(std::string& out, const google::protobuf::Message& message,
                 const FieldDescriptor& field, int index, bool payloadsAsSize) {
    const auto* reflection = message.GetReflection();
    const bool repeated = field.is_repeated();
    switch (field.cpp_type()) {
        case FieldDescriptor::CPPTYPE_STRING: {
            std::string scratch;
            const std::string& value =
                repeated ? reflection->GetRepeatedStringReference(message, &field, index, &scratch)
                         : reflection->GetStringReference(message, &field, &scratch);
            if (payloadsAsSize && payloadShownBySize(field)) {
                out += "(" + std::to_string(value.size()) + " bytes)";
            } else {
                appendQuoted(out, value);
            }
            return;
        }
        case FieldDescriptor::CPPTYPE_MESSAGE: {
            const auto& inner = repeated ? reflection->GetRepeatedMessage(message, &field, index)
                                         : reflection->GetMessage(message, &field);
            out += "{ ";
            appendFields(out, inner, payloadsAsSize);
            out += "}";
            return;
        }
        case FieldDescriptor::CPPTYPE_ENUM: {
            const auto* value = repeated ? reflection->GetRepeatedEnum(message, &field, index)
                                         : reflection->GetEnum(message, &field);
            out += value->name();
            return;
        }
        case FieldDescriptor::CPPTYPE_BOOL:
            out += (repeated ? reflection->GetRepeatedBool(message, &field, index)
                             : reflection->GetBool(message, &field))
                       ? "true"
                       : "false";
            return;
        case FieldDescriptor::CPPTYPE_INT32:
            out += std::to_string(repeated ? reflection->GetRepeatedInt32(message, &field, index)
                                           : reflection->GetInt32(message, &field));
            return;
        case FieldDescriptor::CPPTYPE_INT64:
            out += std::to_string(repeated ? reflection->GetRepeatedInt64(message, &field, index)
                                           : reflection->GetInt64(message, &field));
            return;
        case FieldDescriptor::CPPTYPE_UINT32:
            out += std::to_string(repeated ? reflection->GetRepeatedUInt32(message, &field, index)
                                           : reflection->GetUInt32(message, &field));
            return;
        case FieldDescriptor::CPPTYPE_UINT64:
            out += std::to_string(repeated ? reflection->GetRepeatedUInt64(message, &field, index)
                                           : reflection->GetUInt64(message, &field));
            return;
        case FieldDescriptor::CPPTYPE_DOUBLE:
        case FieldDescriptor::CPPTYPE_FLOAT:
            // The relay's messages have no floating-point fields; shown plainly should one come.
            out += std::to_string(
                field.cpp_type() == FieldDescriptor::CPPTYPE_DOUBLE
                    ? (repeated ? reflection->GetRepeatedDouble(message, &field, index)
                                : reflection->GetDouble(message, &field))
                    : (repeated ? reflection->GetRepeatedFloat(message, &field, index)
                                : reflection->GetFloat(message, &field)));
            return;
    }
}

// The set fields in field-number order, each "name: value " or "name { ... } ", as the single
// line text format writes them.
void appendFields(std::string& out, const google::protobuf::Message& message, bool payloadsAsSize) {
    const auto* reflection = message.GetReflection();
    std::vector<const FieldDescriptor*> fields;
    reflection->ListFields(message, &fields);
    for (const auto* field : fields) {
        const int count = field->is_repeated() ? reflection->FieldSize(message, field) : 1;
        for (int i = 0; i < count; ++i) {
            out += field->name();
            out += field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE ? " " : ": ";
            appendValue(out, message, *field, i, payloadsAsSize);
            out.push_back(' ');
        }
    }
}

// Every message on the stream is logged: written field by field, without the text format's
// printer (which would be mapped and set up for these few lines).
std::string printed(const google::protobuf::Message& message, bool payloadsAsSize) {
    std::string out = message.GetDescriptor()->name();
    out += " { ";
    appendFields(out, message, payloadsAsSize);
    out += "}";
    return out;
}

}  // namespace

std::string relayText(const google::protobuf::Message& message) {
    return printed(message, false);
}

std::string relayLogText(const google::protobuf::Message& message) {
    return printed(message, true);
}

}  // namespace deskhand
