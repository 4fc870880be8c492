/*
 * Turns JSON text into a tree of values by recursive descent and answers typed reads on that tree.
 * JsonValue::Parse builds a parser over the text, which moves one offset forward through it and
 * fills a local value; the caller's value is assigned only when the whole text was good. Failures
 * travel up as false, while the message with its offset stays in the parser until Parse copies it
 * out. Reads do not fail: a wrong type gives the fallback, and a missing member or index gives a
 * shared null, so lookups can be chained.
 */
#include "JsonValue.h"

#include <cmath>
#include <cstdlib>

namespace e2e {

namespace {
// Returned by reference from both index operators, so it has to outlive every value; being null
// itself, it answers further lookups with itself.
const JsonValue kNull;
} // namespace

// Holds the state of one parse. It keeps a reference to the text, which must stay alive and
// unchanged until the parse ends.
class JsonParser {
public:
    explicit JsonParser(const std::string& text) : fText(text) {}

    // Anything but white space after the first value is an error, so "1 2" fails at offset 2.
    bool ParseDocument(JsonValue* out)
    {
        if (!ParseValue(out, 0)) {
            return false;
        }
        SkipSpace();
        if (fPos != fText.size()) {
            return Fail("text after the value");
        }
        return true;
    }

    std::string error;

private:
    // Bounds the recursion of ParseValue, so that deeply nested input gives an error rather than
    // exhausting the stack. The outermost value has depth 0.
    static constexpr int kMaxDepth = 64;

    // Returns false so that callers can report and leave in one statement. The first message is
    // kept.
    bool Fail(const char* what)
    {
        if (error.empty()) {
            error = std::string(what) + " at offset " + std::to_string(fPos);
        }
        return false;
    }

    void SkipSpace()
    {
        while (fPos < fText.size() && (fText[fPos] == ' ' || fText[fPos] == '\t' ||
                                       fText[fPos] == '\n' || fText[fPos] == '\r')) {
            ++fPos;
        }
    }

    // Compares only as many characters as the word has; in "truex" the literal is accepted and the
    // caller then stumbles over the x.
    bool Literal(const char* word)
    {
        const std::string w(word);
        if (fText.compare(fPos, w.size(), w) != 0) {
            return Fail("unknown literal");
        }
        fPos += w.size();
        return true;
    }

    // Writes one code point as one to four bytes, the lead byte telling the length. For example
    // 0xea gives 0xc0 | 3 and 0x80 | 0x2a, the bytes c3 aa.
    static void AppendUtf8(std::string& out, unsigned cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xc0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xe0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        }
    }

    // Reads four hex digits at the offset, highest first: "00e9" gives 0xe9. The length is checked
    // beforehand, so the loop needs no check of its own.
    bool Hex4(unsigned* value)
    {
        if (fPos + 4 > fText.size()) {
            return Fail("short \\u escape");
        }
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = fText[fPos++];
            v <<= 4;
            if (c >= '0' && c <= '9') {
                v |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                v |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                v |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                return Fail("bad \\u escape");
            }
        }
        *value = v;
        return true;
    }

    // Expects the offset on the opening quote, which both callers have checked, and leaves it
    // after the closing one. Text is appended to *out, so *out must come in empty.
    bool ParseString(std::string* out)
    {
        ++fPos; // the opening quote
        while (fPos < fText.size()) {
            const char c = fText[fPos++];
            if (c == '"') {
                return true;
            }
            // Without the cast, bytes of UTF-8 text would be negative where char is signed and
            // would be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) {
                return Fail("control character in a string");
            }
            if (c != '\\') {
                *out += c;
                continue;
            }
            // A backslash at the very end leaves the loop and is reported as an unterminated
            // string. The breaks inside the switch leave only the switch.
            if (fPos >= fText.size()) {
                break;
            }
            const char e = fText[fPos++];
            switch (e) {
            case '"':
                *out += '"';
                break;
            case '\\':
                *out += '\\';
                break;
            case '/':
                *out += '/';
                break;
            case 'b':
                *out += '\b';
                break;
            case 'f':
                *out += '\f';
                break;
            case 'n':
                *out += '\n';
                break;
            case 'r':
                *out += '\r';
                break;
            case 't':
                *out += '\t';
                break;
            case 'u': {
                unsigned cp = 0;
                if (!Hex4(&cp)) {
                    return false;
                }
                // Code points above 0xffff come as two escapes, a high surrogate and a low one,
                // and are joined before encoding.
                if (cp >= 0xd800 && cp < 0xdc00 && fText.compare(fPos, 2, "\\u") == 0) {
                    fPos += 2;
                    unsigned low = 0;
                    if (!Hex4(&low)) {
                        return false;
                    }
                    if (low >= 0xdc00 && low < 0xe000) {
                        cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                    }
                }
                AppendUtf8(*out, cp);
                break;
            }
            default:
                return Fail("bad escape");
            }
        }
        return Fail("unterminated string");
    }

    bool ParseNumber(JsonValue* out)
    {
        const char* begin = fText.c_str() + fPos;
        char* end = nullptr;
        const double v = std::strtod(begin, &end);
        // Also the end of the road for characters that start no value, since ParseValue sends them
        // here: strtod then consumes nothing. A number too large for a double, such as 1e999,
        // comes back infinite and is refused.
        if (end == begin || !std::isfinite(v)) {
            return Fail("bad number");
        }
        fPos += static_cast<size_t>(end - begin);
        out->fType = JsonValue::Type::kNumber;
        out->fNumber = v;
        return true;
    }

    // Chooses the kind of value by its first character. *out must be freshly constructed: null and
    // false rely on its initial type and flag.
    bool ParseValue(JsonValue* out, int depth)
    {
        if (depth > kMaxDepth) {
            return Fail("nested too deeply");
        }
        SkipSpace();
        if (fPos >= fText.size()) {
            return Fail("missing value");
        }
        const char c = fText[fPos];
        if (c == '{') {
            ++fPos;
            out->fType = JsonValue::Type::kObject;
            SkipSpace();
            if (fPos < fText.size() && fText[fPos] == '}') {
                ++fPos;
                return true;
            }
            for (;;) {
                SkipSpace();
                if (fPos >= fText.size() || fText[fPos] != '"') {
                    return Fail("expected a member name");
                }
                std::string key;
                if (!ParseString(&key)) {
                    return false;
                }
                SkipSpace();
                if (fPos >= fText.size() || fText[fPos] != ':') {
                    return Fail("expected ':'");
                }
                ++fPos;
                JsonValue member;
                if (!ParseValue(&member, depth + 1)) {
                    return false;
                }
                // A repeated name overwrites the earlier member, so the last one counts.
                out->fMembers[key] = std::move(member);
                SkipSpace();
                if (fPos < fText.size() && fText[fPos] == ',') {
                    // After a comma the loop demands another name, so {"a":1,} is an error.
                    ++fPos;
                    continue;
                }
                if (fPos < fText.size() && fText[fPos] == '}') {
                    ++fPos;
                    return true;
                }
                return Fail("expected ',' or '}'");
            }
        }
        if (c == '[') {
            ++fPos;
            out->fType = JsonValue::Type::kArray;
            SkipSpace();
            if (fPos < fText.size() && fText[fPos] == ']') {
                ++fPos;
                return true;
            }
            for (;;) {
                JsonValue item;
                if (!ParseValue(&item, depth + 1)) {
                    return false;
                }
                out->fItems.push_back(std::move(item));
                SkipSpace();
                if (fPos < fText.size() && fText[fPos] == ',') {
                    ++fPos;
                    continue;
                }
                if (fPos < fText.size() && fText[fPos] == ']') {
                    ++fPos;
                    return true;
                }
                return Fail("expected ',' or ']'");
            }
        }
        if (c == '"') {
            out->fType = JsonValue::Type::kString;
            return ParseString(&out->fString);
        }
        if (c == 't') {
            out->fType = JsonValue::Type::kBool;
            out->fBool = true;
            return Literal("true");
        }
        if (c == 'f') {
            out->fType = JsonValue::Type::kBool;
            return Literal("false");
        }
        if (c == 'n') {
            return Literal("null");
        }
        return ParseNumber(out);
    }

    const std::string& fText;
    size_t fPos = 0;
};

// On failure *out keeps its old value; on success *error is left alone.
bool JsonValue::Parse(const std::string& text, JsonValue* out, std::string* error)
{
    JsonParser parser(text);
    JsonValue value;
    if (!parser.ParseDocument(&value)) {
        if (error != nullptr) {
            *error = parser.error;
        }
        return false;
    }
    *out = std::move(value);
    return true;
}

bool JsonValue::AsBool(bool fallback) const
{
    return fType == Type::kBool ? fBool : fallback;
}

double JsonValue::AsNumber(double fallback) const
{
    return fType == Type::kNumber ? fNumber : fallback;
}

// Rounds to the nearest integer, halves away from zero: 2.5 gives 3 and -2.5 gives -3.
long long JsonValue::AsInt(long long fallback) const
{
    return fType == Type::kNumber ? static_cast<long long>(std::llround(fNumber)) : fallback;
}

std::string JsonValue::AsString(const std::string& fallback) const
{
    return fType == Type::kString ? fString : fallback;
}

// Values that are not arrays have no items, so every index into them gives null.
const JsonValue& JsonValue::operator[](size_t index) const
{
    return index < fItems.size() ? fItems[index] : kNull;
}

bool JsonValue::Has(const std::string& key) const
{
    return fMembers.count(key) != 0;
}

const JsonValue& JsonValue::operator[](const std::string& key) const
{
    const auto it = fMembers.find(key);
    return it != fMembers.end() ? it->second : kNull;
}

} // namespace e2e
