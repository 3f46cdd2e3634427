#include "toolkit/channel_value.h"

#include <algorithm>
#include <cstdio>

namespace toolkit {

ValueMap::ValueMap(std::initializer_list<Entry> entries) {
    for (const auto& entry : entries) {
        set(entry.first, entry.second);
    }
}

void ValueMap::set(std::string key, Value value) {
    for (auto& entry : m_entries) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    m_entries.emplace_back(std::move(key), std::move(value));
}

const Value* ValueMap::find(std::string_view key) const {
    for (const auto& entry : m_entries) {
        if (entry.first == key) {
            return &entry.second;
        }
    }
    return nullptr;
}

bool ValueMap::erase(std::string_view key) {
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [&](const Entry& e) { return e.first == key; });
    if (it == m_entries.end()) {
        return false;
    }
    m_entries.erase(it);
    return true;
}

bool ValueMap::operator==(const ValueMap& other) const {
    return m_entries == other.m_entries;
}

bool Value::isStringList() const {
    if (!isList()) {
        return false;
    }
    const auto& list = asList();
    return std::all_of(list.begin(), list.end(), [](const Value& v) { return v.isString(); });
}

namespace {

void appendQuoted(std::string& out, const std::string& s) {
    out += '"';
    for (char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    out += '"';
}

void render(std::string& out, const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null:
            out += "null";
            break;
        case Value::Kind::Bool:
            out += v.asBool() ? "true" : "false";
            break;
        case Value::Kind::Int:
            out += std::to_string(v.asInt());
            break;
        case Value::Kind::Double: {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%#.17g", v.asDouble());
            out += buf;
            break;
        }
        case Value::Kind::String:
            appendQuoted(out, v.asString());
            break;
        case Value::Kind::List: {
            out += '[';
            bool first = true;
            for (const auto& e : v.asList()) {
                if (!first)
                    out += ", ";
                first = false;
                render(out, e);
            }
            out += ']';
            break;
        }
        case Value::Kind::Map: {
            out += '{';
            bool first = true;
            for (const auto& [k, e] : v.asMap()) {
                if (!first)
                    out += ", ";
                first = false;
                appendQuoted(out, k);
                out += ": ";
                render(out, e);
            }
            out += '}';
            break;
        }
    }
}

}  // namespace

std::string Value::debugString() const {
    std::string out;
    render(out, *this);
    return out;
}

const char* kindName(Value::Kind kind) {
    switch (kind) {
        case Value::Kind::Null:
            return "null";
        case Value::Kind::Bool:
            return "bool";
        case Value::Kind::Int:
            return "int";
        case Value::Kind::Double:
            return "double";
        case Value::Kind::String:
            return "string";
        case Value::Kind::List:
            return "list";
        case Value::Kind::Map:
            return "map";
    }
    return "?";
}

}  // namespace toolkit
