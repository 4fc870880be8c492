#include "TestVectorCheck.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace veltrana {

namespace {

constexpr const char* kTypeAgain =
    "Type your word in the typing field, press Add Entry, then Execute to test it.";

bool Refuse(Refusal* refusal, const std::string& what, const std::string& why)
{
    refusal->reply = "[ERROR] " + what;
    refusal->advice = what + ": " + why + ". " + kTypeAgain;
    return false;
}

// A value in the protocol's units as seconds, for the texts.
std::string Seconds(double value)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.6f", value / 10.0);
    std::string out = text;
    out.erase(out.find_last_not_of('0') + 1);
    if (out.back() == '.') {
        out.pop_back();
    }
    return out == "-0" ? "0 s" : out + " s";
}

std::string Key(size_t key)
{
    return "key " + std::to_string(key + 1);
}

bool IsHold(size_t index)
{
    return index == 0 || index % 2 == 1;
}

// The key whose hold or latency the value at `index` is.
size_t KeyOf(size_t index)
{
    return (index + 1) / 2;
}

} // namespace

bool CheckTestVector(const std::vector<double>& values, Refusal* refusal)
{
    bool allZero = true;
    for (double v : values) {
        allZero = allZero && v == 0.0;
    }
    if (allZero) {
        return Refuse(refusal, "The test entry is empty: every timing value is 0",
                      "no entry was typed for this test");
    }
    for (size_t i = 0; i < values.size(); i++) {
        const double v = values[i];
        if (IsHold(i)) {
            if (v <= 0.0) {
                return Refuse(refusal,
                              "The test entry holds " + Key(KeyOf(i)) + " for " + Seconds(v),
                              "a typed key is always held for some time");
            }
            if (v > kMaxHold) {
                return Refuse(refusal,
                              "The test entry holds " + Key(KeyOf(i)) + " for " + Seconds(v),
                              "no typed key is held longer than " + Seconds(kMaxHold));
            }
            continue;
        }
        const size_t key = KeyOf(i);
        if (v < kMinLatency || v > kMaxLatency) {
            return Refuse(refusal,
                          "The test entry has a latency of " + Seconds(v) + " before " + Key(key),
                          "typed latencies lie between " + Seconds(kMinLatency) + " and " +
                              Seconds(kMaxLatency));
        }
        const double previousHold = values[key == 1 ? 0 : i - 3];
        if (previousHold + v < 0.0) {
            return Refuse(refusal, "The test entry presses " + Key(key) + " before " + Key(key - 1),
                          "typed keys go down in the order of the word");
        }
    }
    return true;
}

} // namespace veltrana
