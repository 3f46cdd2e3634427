#include "core/engine/keypad_json.h"

namespace deskhand {

namespace {

enum class ShapeLimit { None, Depth, Members };

// The nesting or member limit that text passes, counting only brackets and colons outside
// strings (in JSON a colon outside strings separates one object member from its value). Stops
// at the first limit passed.
ShapeLimit shapeLimitPassed(std::string_view text) {
    int depth = 0;
    std::size_t members = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                if (++depth > kMaxKeypadPayloadDepth) {
                    return ShapeLimit::Depth;
                }
                break;
            case ']':
            case '}':
                --depth;
                break;
            case ':':
                if (++members > kMaxKeypadPayloadMembers) {
                    return ShapeLimit::Members;
                }
                break;
            default:
                break;
        }
    }
    return ShapeLimit::None;
}

}  // namespace

std::optional<std::string> keypadJsonLimitPassed(std::string_view text) {
    if (text.size() > kMaxKeypadPayloadBytes) {
        return "Payload larger than " + std::to_string(kMaxKeypadPayloadBytes) + " bytes";
    }
    switch (shapeLimitPassed(text)) {
        case ShapeLimit::Depth:
            return "Payload nested deeper than " + std::to_string(kMaxKeypadPayloadDepth) +
                   " levels";
        case ShapeLimit::Members:
            return "Payload with more than " + std::to_string(kMaxKeypadPayloadMembers) +
                   " object members";
        case ShapeLimit::None:
            break;
    }
    return std::nullopt;
}

std::optional<Json> decodeKeypadJson(std::string_view text, std::string* whyNot) {
    const auto refuse = [whyNot](std::string reason) -> std::optional<Json> {
        if (whyNot) {
            *whyNot = std::move(reason);
        }
        return std::nullopt;
    };
    if (auto limit = keypadJsonLimitPassed(text)) {
        return refuse(std::move(*limit));
    }
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& e) {
        // The decoder's own message quotes the text it read; only the position is kept.
        return refuse("not valid JSON at byte " + std::to_string(e.byte));
    } catch (const Json::out_of_range&) {
        return refuse("number out of range");
    } catch (const std::exception&) {
        // Out of memory or a fault of the parser itself: still not a command.
        return refuse("decoder failure");
    }
}

std::string encodeKeypadJson(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void appendKeypadJsonString(std::string& out, std::string_view text) {
    // The same writer as encodeKeypadJson, appending to out.
    const Json value(text);
    nlohmann::detail::serializer<Json> writer(
        nlohmann::detail::output_adapter<char, std::string>(out), ' ',
        Json::error_handler_t::replace);
    writer.dump(value, false, false, 0);
}

std::string lengthText(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        count += (static_cast<unsigned char>(c) & 0xc0) != 0x80;  // not a continuation byte
    }
    return std::to_string(count) + (count == 1 ? " character" : " characters");
}

Json jsonFromChannelValue(const toolkit::Value& value) {
    using Kind = toolkit::Value::Kind;
    switch (value.kind()) {
        case Kind::Null:
            return nullptr;
        case Kind::Bool:
            return value.asBool();
        case Kind::Int:
            return value.asInt();
        case Kind::Double:
            return value.asDouble();
        case Kind::String:
            return value.asString();
        case Kind::List: {
            Json out = Json::array();
            for (const auto& element : value.asList()) {
                out.push_back(jsonFromChannelValue(element));
            }
            return out;
        }
        case Kind::Map: {
            Json out = Json::object();
            for (const auto& [key, member] : value.asMap()) {
                out[key] = jsonFromChannelValue(member);
            }
            return out;
        }
    }
    return nullptr;
}

std::string channelValueText(const toolkit::Value& value) {
    using Kind = toolkit::Value::Kind;
    switch (value.kind()) {
        case Kind::String:
            return value.asString();
        case Kind::Int:
            return std::to_string(value.asInt());
        case Kind::Bool:
            return value.asBool() ? "true" : "false";
        case Kind::Null:
            return "null";
        default:
            return encodeKeypadJson(jsonFromChannelValue(value));
    }
}

}  // namespace deskhand
