// The owner's centre follows an enrolment that speeds up, and keeps the plain median for entries
// that do not: a person new to a word types its pauses shorter and shorter, while entries in no
// order, or too few to tell, give the later ones no more weight.
#include <OwnerReference.h>
#include <RobustStats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using veltrana::OwnerReference;

constexpr int kHolds = 4;
constexpr int kPauses = 4;
constexpr int kInputs = kHolds + kPauses;

// Entry k of a person whose pauses shrink from `pause` toward 0.4 of it as they learn the word
// (`learning` entries to shrink most of the way; 0 for a person who types it alike from the
// first); the holds stay. Values in protocol units (100 ms).
std::vector<double> Entry(std::mt19937_64& rng, int k, double learning)
{
    std::normal_distribution<double> noise(0.0, 0.1);
    const double speed = learning > 0.0 ? 0.4 + 0.6 * std::exp(-k / learning) : 1.0;
    std::vector<double> x;
    for (int i = 0; i < kHolds; i++) {
        x.push_back(1.0 + 0.1 * i + noise(rng));
    }
    for (int i = 0; i < kPauses; i++) {
        x.push_back((3.0 + i) * speed + 2.0 * noise(rng));
    }
    return x;
}

struct Enrolment {
    std::vector<double> values;
    std::vector<bool> owner;
};

Enrolment Enrol(std::mt19937_64& rng, int entries, double learning)
{
    Enrolment e;
    for (int k = 0; k < entries; k++) {
        const std::vector<double> x = Entry(rng, k, learning);
        e.values.insert(e.values.end(), x.begin(), x.end());
        e.owner.push_back(true);
    }
    return e;
}

// Over 20 enrolments of a kind: how many got a centre other than the plain median, and how
// many of the owner's entries typed long after (entry 200) lie nearer that centre than the plain
// median's.
struct Tally {
    int followed = 0;
    int nearer = 0;
};

Tally Count(int entries, double learning)
{
    Tally t;
    for (uint64_t seed = 1; seed <= 20; seed++) {
        std::mt19937_64 rng(seed);
        const Enrolment e = Enrol(rng, entries, learning);
        const OwnerReference latest = OwnerReference::Fit(kInputs, e.values.data(), e.owner);
        const OwnerReference plain = OwnerReference::Fit(kInputs, e.values.data(), e.owner, 0.0);
        t.followed += latest.Centre() != plain.Centre() ? 1 : 0;
        const std::vector<double> later = Entry(rng, 200, learning);
        t.nearer += latest.Distance(later.data()) < plain.Distance(later.data()) ? 1 : 0;
    }
    return t;
}

TEST(ReferenceCentreTest, TheCentreFollowsAnEnrolmentThatSpeedsUp)
{
    // Still learning when the enrolment ends.
    for (int entries : {10, 25, 50}) {
        const Tally t = Count(entries, entries / 2.0);
        EXPECT_GE(t.followed, 18) << entries << " entries";
        EXPECT_GE(t.nearer, 18) << entries << " entries";
    }
}

TEST(ReferenceCentreTest, EntriesTypedAlikeFromTheFirstKeepThePlainMedianMostly)
{
    // Which centre foretold the second half better is a matter of chance here; the plain median,
    // steadier, should win most of the time. (With 10 entries, five foretold, it is about even.)
    for (int entries : {25, 50}) {
        EXPECT_LE(Count(entries, 0.0).followed, 5) << entries << " entries";
    }
}

TEST(ReferenceCentreTest, TooFewEntriesOrNoHalfLifeKeepThePlainMedian)
{
    std::mt19937_64 rng(3);
    const Enrolment few = Enrol(rng, OwnerReference::kMinForLimits - 1, 2.0);
    std::vector<double> plain(kInputs);
    for (int i = 0; i < kInputs; i++) {
        std::vector<double> column;
        for (size_t r = 0; r < few.owner.size(); r++) {
            column.push_back(few.values[r * kInputs + i]);
        }
        plain[i] = veltrana::Median(column);
    }
    EXPECT_EQ(OwnerReference::Fit(kInputs, few.values.data(), few.owner).Centre(), plain);
    const Enrolment many = Enrol(rng, 25, 2.0);
    EXPECT_EQ(OwnerReference::Fit(kInputs, many.values.data(), many.owner, 0.0).Centre(),
              OwnerReference::Fit(kInputs, many.values.data(), many.owner, -1.0).Centre());
}

TEST(ReferenceCentreTest, TheFollowingCentreSurvivesTheStoredForm)
{
    std::mt19937_64 rng(4);
    const Enrolment e = Enrol(rng, 25, 8.0);
    const OwnerReference latest = OwnerReference::Fit(kInputs, e.values.data(), e.owner);
    ASSERT_NE(latest.Centre(),
              OwnerReference::Fit(kInputs, e.values.data(), e.owner, 0.0).Centre());
    std::vector<uint8_t> bytes;
    latest.AppendTo(&bytes);
    size_t at = 0;
    OwnerReference read;
    ASSERT_TRUE(OwnerReference::ReadFrom(bytes, &at, kInputs, &read));
    EXPECT_EQ(read.Centre(), latest.Centre());
    EXPECT_EQ(read.OwnerDistance(), latest.OwnerDistance());
}

} // namespace
