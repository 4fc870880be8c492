// The verdict through the real server: forged vectors made from an owner's entry are never
// accepted, while the owner's own new entry is.
#include "ServerFixture.h"

#include <ServiceProtocol.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

using namespace server_test;

namespace {

// One entry of 10 keys as the store holds it, with a rhythm of its own key by key (as typing
// has: some keys are held longer, some pairs come quicker): the owner holds about 90 ms and
// pauses about 140 ms, the impostor is slower by a half; each value varies by 8 ms.
std::vector<int32> RhythmEntry(std::mt19937_64& rng, bool owner)
{
    std::normal_distribution<double> noise(0.0, 8000.0);
    std::vector<int32> v(kRequestRowSlots, 0);
    for (int slot = 0; slot < 19; slot++) {
        bool hold = slot == 0 || slot % 2 == 1;
        double base =
            hold ? 90000 + 25000 * std::sin(slot * 0.9) : 140000 + 50000 * std::cos(slot * 0.7);
        v[slot] = static_cast<int32>(base * (owner ? 1.0 : 1.5) + noise(rng));
    }
    return v;
}

// Swaps the entry's longest hold (or pause) with its shortest hold (or pause).
void SwapExtremes(std::vector<int32>& v, bool longestOfHolds, bool shortestOfHolds)
{
    const int values = 19;
    int longest = -1;
    int shortest = -1;
    for (int slot = 0; slot < values; slot++) {
        bool hold = slot == 0 || slot % 2 == 1;
        if (hold == longestOfHolds && (longest < 0 || v[slot] > v[longest])) {
            longest = slot;
        }
        if (hold == shortestOfHolds && (shortest < 0 || v[slot] < v[shortest])) {
            shortest = slot;
        }
    }
    std::swap(v[longest], v[shortest]);
}

} // namespace

using Gate = ServerFixture;

TEST_F(Gate, ForgeriesOfAnOwnersEntryAreNeverAcceptedAndTheOwnerIs)
{
    ASSERT_TRUE(StartServer());
    std::mt19937_64 rng(11);
    std::vector<int32> rows;
    for (int r = 0; r < 50; r++) {
        std::vector<int32> row = RhythmEntry(rng, r < 25);
        row[19] = r < 25 ? 1 : 0;
        rows.insert(rows.end(), row.begin(), row.end());
    }
    ASSERT_TRUE(Train(rows));
    const int values = 2 * 10 - 1;
    const std::vector<int32> owner = RhythmEntry(rng, true);
    double score = 0.0;
    ASSERT_TRUE(Think(owner, &score));
    EXPECT_GT(score, ACCEPTANCE_THRESHOLD);

    struct Case {
        const char* name;
        std::function<void(std::vector<int32>&)> forge;
    };
    auto each = [](std::vector<int32>& v, const std::function<int32(int32)>& f) {
        std::transform(v.begin(), v.begin() + values, v.begin(), f);
    };
    const Case cases[] = {
        {"every value x3", [&](auto& v) { each(v, [](int32 x) { return 3 * x; }); }},
        {"every value x0.33",
         [&](auto& v) { each(v, [](int32 x) { return static_cast<int32>(x * 0.33); }); }},
        {"reversed", [&](auto& v) { std::reverse(v.begin(), v.begin() + values); }},
        {"shuffled",
         [&](auto& v) { std::shuffle(v.begin(), v.begin() + values, std::mt19937_64(5)); }},
        {"constant", [&](auto& v) { each(v, [](int32) { return 115000; }); }},
        {"the longest pause moved into a hold", [&](auto& v) { SwapExtremes(v, false, true); }},
        {"the longest and the shortest hold swapped",
         [&](auto& v) { SwapExtremes(v, true, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32> forged = owner;
        c.forge(forged);
        Send(ThinkRequest(forged));
        // A vector the server refuses outright is as good as a low verdict.
        BMessage answer;
        ASSERT_TRUE(Next({MSG_THINK_RESULT, MSG_SERVER_ERROR}, &answer));
        if (answer.what == MSG_THINK_RESULT) {
            EXPECT_LE(answer.GetDouble(FIELD_I_THINK, 1.0), ACCEPTANCE_THRESHOLD);
        }
    }
}
