#include "Forgeries.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace eval {

namespace {

// Test entries that each give a scaled, a reversed and a shuffled forgery.
constexpr size_t kSources = 5;

Forgery Make(const std::string& kind, std::vector<int32> vector)
{
    Forgery f;
    f.kind = kind;
    f.repetition.vector = std::move(vector);
    return f;
}

std::vector<int32> Scaled(std::vector<int32> v, size_t inputs, double factor)
{
    for (size_t i = 0; i < inputs; i++) {
        v[i] = static_cast<int32>(std::lround(v[i] * factor));
    }
    return v;
}

} // namespace

std::vector<Forgery> MakeForgeries(const KeystrokeData& data, const SubjectSplit& split,
                                   uint64_t seed)
{
    std::vector<Forgery> out;
    if (split.genuine.empty()) {
        return out;
    }
    const size_t inputs = static_cast<size_t>(data.Inputs());
    const size_t length = split.genuine.front()->vector.size();

    double sum = 0.0;
    double holds = 0.0;
    size_t holdCount = 0;
    for (const Repetition* r : split.genuine) {
        for (size_t i = 0; i < inputs; i++) {
            sum += r->vector[i];
            if (i == 0 || i % 2 == 1) {
                holds += r->vector[i];
                holdCount++;
            }
        }
    }
    const auto mean = static_cast<int32>(std::lround(sum / (inputs * split.genuine.size())));
    const auto meanHold = static_cast<int32>(std::lround(holds / std::max<size_t>(holdCount, 1)));
    out.push_back(Make("zeros", std::vector<int32>(length, 0)));
    for (int32 value : {mean, meanHold, int32{100000}}) {
        out.push_back(Make("constant", std::vector<int32>(length, value)));
    }

    std::mt19937_64 rng(seed);
    for (size_t s = 0; s < std::min(kSources, split.genuine.size()); s++) {
        const std::vector<int32>& source = split.genuine[s]->vector;
        out.push_back(Make("x0.33", Scaled(source, inputs, 0.33)));
        out.push_back(Make("x3", Scaled(source, inputs, 3.0)));
        std::vector<int32> reversed = source;
        std::reverse(reversed.begin(), reversed.begin() + static_cast<ptrdiff_t>(inputs));
        out.push_back(Make("reversed", reversed));
        std::vector<int32> shuffled = source;
        std::shuffle(shuffled.begin(), shuffled.begin() + static_cast<ptrdiff_t>(inputs), rng);
        out.push_back(Make("shuffled", shuffled));
    }

    int owners = 0;
    bool impostor = false;
    for (const Pattern& p : split.training) {
        const bool owner = p.target > 0.5;
        if ((owner && owners < 2) || (!owner && !impostor)) {
            out.push_back(Make("training copy", p.repetition->vector));
            owners += owner ? 1 : 0;
            impostor = impostor || !owner;
        }
    }
    out.push_back(Make("test repeated", split.genuine.front()->vector));
    return out;
}

} // namespace eval
