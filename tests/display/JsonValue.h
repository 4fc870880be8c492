/*
 * A small JSON reader for the lines of the kit's trace and of the test programs' logs.
 * Parses one value (objects, arrays, strings, numbers, true, false, null); a malformed text
 * gives an error, never a partial value.
 */
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

class JsonValue {
public:
    enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };

    // Parses text; returns false and sets *error on malformed input.
    static bool Parse(const std::string& text, JsonValue* out, std::string* error = nullptr);

    Type GetType() const { return fType; }
    bool IsNull() const { return fType == Type::kNull; }

    // Typed reads; a value of another type gives the default.
    bool AsBool(bool fallback = false) const;
    double AsNumber(double fallback = 0) const;
    long long AsInt(long long fallback = 0) const;
    std::string AsString(const std::string& fallback = "") const;
    const std::vector<JsonValue>& Items() const { return fItems; }
    size_t Size() const { return fItems.size(); }
    const JsonValue& operator[](size_t index) const;

    bool Has(const std::string& key) const;
    // The member, or a null value.
    const JsonValue& operator[](const std::string& key) const;
    const std::map<std::string, JsonValue>& Members() const { return fMembers; }

private:
    friend class JsonParser;
    Type fType = Type::kNull;
    bool fBool = false;
    double fNumber = 0;
    std::string fString;
    std::vector<JsonValue> fItems;
    std::map<std::string, JsonValue> fMembers;
};

} // namespace e2e
