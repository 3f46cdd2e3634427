#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace toolkit {

class Value;

// A list of channel values.
using ValueList = std::vector<Value>;

// A map with string keys that keeps its members in insertion order (argument maps are built
// "keys first, then modifiers", and replies keep the order the plugin gave them).
class ValueMap {
public:
    using Entry = std::pair<std::string, Value>;

    ValueMap() = default;
    ValueMap(std::initializer_list<Entry> entries);

    // Sets key to value: replaces an existing member in place, or appends a new one.
    void set(std::string key, Value value);
    // The member's value, or nullptr when the key is absent.
    const Value* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    bool erase(std::string_view key);

    // (Defined below Value: the entries' type must be complete where they are used.)
    std::size_t size() const;
    bool empty() const;
    std::vector<Entry>::const_iterator begin() const;
    std::vector<Entry>::const_iterator end() const;

    bool operator==(const ValueMap& other) const;

private:
    std::vector<Entry> m_entries;
};

// One value of the standard method-call encoding: null, bool, 64-bit integer, double, string,
// list, or map with string keys. An integer and a floating-point number stay distinct: 2 and 2.0
// are different values of different kinds.
class Value {
public:
    enum class Kind { Null, Bool, Int, Double, String, List, Map };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : m_data(b) {}
    Value(int i) : m_data(static_cast<std::int64_t>(i)) {}
    Value(std::int64_t i) : m_data(i) {}
    Value(double d) : m_data(d) {}
    Value(const char* s) : m_data(std::string(s)) {}
    Value(std::string s) : m_data(std::move(s)) {}
    Value(std::string_view s) : m_data(std::string(s)) {}
    Value(ValueList l) : m_data(std::move(l)) {}
    Value(ValueMap m) : m_data(std::move(m)) {}

    Kind kind() const { return static_cast<Kind>(m_data.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isBool() const { return kind() == Kind::Bool; }
    bool isInt() const { return kind() == Kind::Int; }
    bool isDouble() const { return kind() == Kind::Double; }
    bool isString() const { return kind() == Kind::String; }
    bool isList() const { return kind() == Kind::List; }
    bool isMap() const { return kind() == Kind::Map; }

    // Accessors; each requires the matching kind (checked: a wrong kind throws
    // std::bad_variant_access).
    bool asBool() const { return std::get<bool>(m_data); }
    std::int64_t asInt() const { return std::get<std::int64_t>(m_data); }
    double asDouble() const { return std::get<double>(m_data); }
    const std::string& asString() const { return std::get<std::string>(m_data); }
    const ValueList& asList() const { return std::get<ValueList>(m_data); }
    const ValueMap& asMap() const { return std::get<ValueMap>(m_data); }
    ValueList& asList() { return std::get<ValueList>(m_data); }
    ValueMap& asMap() { return std::get<ValueMap>(m_data); }

    // True for a list whose every element is a string (an empty list qualifies).
    bool isStringList() const;

    bool operator==(const Value& other) const { return m_data == other.m_data; }
    bool operator!=(const Value& other) const { return !(*this == other); }

    // A short readable rendering for diagnostics and test failure messages.
    std::string debugString() const;

private:
    std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, ValueList, ValueMap>
        m_data{nullptr};
};

inline std::size_t ValueMap::size() const {
    return m_entries.size();
}
inline bool ValueMap::empty() const {
    return m_entries.empty();
}
inline std::vector<ValueMap::Entry>::const_iterator ValueMap::begin() const {
    return m_entries.begin();
}
inline std::vector<ValueMap::Entry>::const_iterator ValueMap::end() const {
    return m_entries.end();
}

const char* kindName(Value::Kind kind);

}  // namespace toolkit
