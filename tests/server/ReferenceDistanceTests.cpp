// How the reference measures a row: from the centre with a slow row sped up, and from the
// owner's mean in a way one entry typed after a long pause cannot take over.
#include <OwnerReference.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using veltrana::OwnerReference;

// 11 holds near 100 ms and 20 pauses of 100 to 300 ms, as the public data set's password has;
// values in protocol units (100 ms).
constexpr int kHolds = 11;
constexpr int kInputs = kHolds + 20;

std::vector<double> Typed(std::mt19937_64& rng)
{
    std::normal_distribution<double> noise(0.0, 0.1);
    std::vector<double> x;
    for (int i = 0; i < kInputs; i++) {
        const double base = i < kHolds ? 1.0 : 1.0 + 0.1 * (i - kHolds);
        x.push_back(base * (1.0 + noise(rng)));
    }
    return x;
}

struct Enrolment {
    std::vector<double> values;
    std::vector<bool> owner;
};

// `entries` typed entries; where `pause` is positive, the fourth has that many protocol units
// more in one pause (the person stopped there).
Enrolment Enrol(std::mt19937_64& rng, int entries, double pause)
{
    Enrolment e;
    for (int k = 0; k < entries; k++) {
        std::vector<double> x = Typed(rng);
        if (k == 3) {
            x[kHolds + 5] += pause;
        }
        e.values.insert(e.values.end(), x.begin(), x.end());
        e.owner.push_back(true);
    }
    return e;
}

TEST(ReferenceDistanceTest, ASlowRowIsMeasuredSpedUpWithinTheBound)
{
    std::mt19937_64 rng(7);
    const Enrolment e = Enrol(rng, 25, 0.0);
    const OwnerReference ref = OwnerReference::Fit(kInputs, e.values.data(), e.owner);
    const std::vector<double> later = Typed(rng);
    auto scaled = [](std::vector<double> v, double f) {
        for (double& x : v) {
            x *= f;
        }
        return v;
    };
    // The plain distance of the row at factor f, and the least of it over a fine grid of the
    // factors allowed (1 / kTempo to 1): the measured distance is that least, found exactly.
    auto plain = [&](const std::vector<double>& v, double f) {
        double sum = 0.0;
        for (int i = 0; i < kInputs; i++) {
            sum += std::fabs(f * v[static_cast<size_t>(i)] - ref.Centre()[static_cast<size_t>(i)]) /
                   ref.Spread()[static_cast<size_t>(i)];
        }
        return sum / kInputs;
    };
    const double t = OwnerReference::kTempo;
    for (double f : {1.0, 0.95, 1.08, 0.7, 1.6}) {
        SCOPED_TRACE(f);
        const std::vector<double> row = scaled(later, f);
        double least = plain(row, 1.0);
        for (int k = 0; k <= 2000; k++) {
            least = std::min(least, plain(row, std::pow(t, -k / 2000.0)));
        }
        EXPECT_LE(ref.Distance(row.data()), least + 1e-12);
        EXPECT_GE(ref.Distance(row.data()), least - 1e-3 * least);
    }
    // The centre itself typed slower: no distance within the bound, some beyond it; typed faster,
    // it is as far as its values are.
    EXPECT_NEAR(ref.Distance(scaled(ref.Centre(), t).data()), 0.0, 1e-12);
    EXPECT_GT(ref.Distance(scaled(ref.Centre(), 1.5).data()), 1.0);
    EXPECT_GT(ref.Distance(scaled(ref.Centre(), 1.0 / t).data()), 0.5);
    // The owner's own distance is measured the same way: a later entry lands about there.
    EXPECT_GT(ref.OwnerDistance(), 0.0);
    EXPECT_LT(ref.Distance(later.data()), 2.0 * ref.OwnerDistance());
}

// Over 200 of the owner's later entries, and the forgeries of a person who averaged the stored
// entries: how many of each the reference takes for imitations of the owner's mean.
struct MeanCheck {
    int laterRefused = 0;
    int meanRefused = 0;
    int noisyAccepted = 0;
};

MeanCheck CheckMean(int entries, double pause)
{
    std::mt19937_64 rng(11);
    const Enrolment e = Enrol(rng, entries, pause);
    const OwnerReference ref = OwnerReference::Fit(kInputs, e.values.data(), e.owner);
    MeanCheck c;
    for (int n = 0; n < 200; n++) {
        const std::vector<double> later = Typed(rng);
        c.laterRefused += ref.CopyOf(later.data()) == OwnerReference::Copy::kOfMean ? 1 : 0;
    }
    c.meanRefused = ref.CopyOf(ref.Mean().data()) != OwnerReference::Copy::kNone ? 1 : 0;
    // The mean with noise at 0.3 of each value's standard deviation, the pause's included.
    std::vector<double> deviation(kInputs, 0.0);
    for (int r = 0; r < entries; r++) {
        for (int i = 0; i < kInputs; i++) {
            const double d =
                e.values[static_cast<size_t>(r * kInputs + i)] - ref.Mean()[static_cast<size_t>(i)];
            deviation[static_cast<size_t>(i)] += d * d / entries;
        }
    }
    std::normal_distribution<double> unit(0.0, 1.0);
    for (int n = 0; n < 100; n++) {
        std::vector<double> noisy = ref.Mean();
        for (int i = 0; i < kInputs; i++) {
            noisy[static_cast<size_t>(i)] +=
                0.3 * std::sqrt(deviation[static_cast<size_t>(i)]) * unit(rng);
        }
        c.noisyAccepted += ref.CopyOf(noisy.data()) == OwnerReference::Copy::kNone ? 1 : 0;
    }
    return c;
}

TEST(ReferenceDistanceTest, OneEntryTypedAfterALongPauseDoesNotMakeTheOwnerAnImitator)
{
    // A 26 s pause in one of 10 or 25 entries moves the mean far in that value; typed entries
    // must still be told from the average, and the average and its noisy copies still refused.
    struct Case {
        const char* name;
        int entries;
        double pause;
    };
    for (const Case& c :
         {Case{"10 entries", 10, 0.0}, Case{"25 entries", 25, 0.0},
          Case{"10 entries, a 26 s pause", 10, 260.0}, Case{"25 entries, a 26 s pause", 25, 260.0},
          Case{"25 entries, an 8 s pause", 25, 80.0}, Case{"10 entries, an 8 s pause", 10, 80.0},
          Case{"10 entries, a 2 s pause", 10, 20.0}, Case{"25 entries, a 2 s pause", 25, 20.0}}) {
        SCOPED_TRACE(c.name);
        const MeanCheck m = CheckMean(c.entries, c.pause);
        EXPECT_LE(m.laterRefused, 10);
        EXPECT_EQ(m.meanRefused, 1);
        EXPECT_LE(m.noisyAccepted, 1);
    }
}

} // namespace
