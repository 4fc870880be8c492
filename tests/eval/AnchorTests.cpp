// The anchor baseline: each of its two parts maps the owner's held-out rows near 1 and the
// impostors' near 0, and together they rank a new owner entry above a new impostor's.
#include <AnchorDetector.h>
#include <LogisticPart.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Rows of 6 values: the owner's around 1.0 to 1.5 (a rhythm by position), the impostor's the
// same rhythm 30% slower; every value varies by 0.08.
std::vector<double> Entry(std::mt19937_64& rng, bool owner)
{
    std::normal_distribution<double> noise(0.0, 0.08);
    std::vector<double> v(6);
    for (size_t i = 0; i < v.size(); i++) {
        v[i] = (1.0 + 0.1 * static_cast<double>(i)) * (owner ? 1.0 : 1.3) + noise(rng);
    }
    return v;
}

TEST(Anchor, BothPartsMapTheOwnerNearOneAndImpostorsNearZero)
{
    std::mt19937_64 rng(2);
    std::vector<std::vector<double>> rows;
    std::vector<bool> owner;
    std::vector<double> flat;
    for (int r = 0; r < 50; r++) {
        rows.push_back(Entry(rng, r < 25));
        owner.push_back(r < 25);
        flat.insert(flat.end(), rows.back().begin(), rows.back().end());
    }
    eval::AnchorDetector anchor;
    anchor.Train(rows, owner);
    const eval::LogisticPart linear = eval::LogisticPart::Fit(6, flat.data(), owner, 5);
    ASSERT_FALSE(linear.IsEmpty());

    double ownerScore = 0.0;
    double impostorScore = 0.0;
    double ownerLinear = 0.0;
    double impostorLinear = 0.0;
    constexpr int kFresh = 40;
    for (int k = 0; k < kFresh; k++) {
        const std::vector<double> mine = Entry(rng, true);
        const std::vector<double> theirs = Entry(rng, false);
        ownerScore += anchor.Score(mine) / kFresh;
        impostorScore += anchor.Score(theirs) / kFresh;
        ownerLinear += linear.Score(mine.data()) / kFresh;
        impostorLinear += linear.Score(theirs.data()) / kFresh;
    }
    EXPECT_NEAR(ownerScore, 1.0, 0.3);
    EXPECT_NEAR(impostorScore, 0.0, 0.3);
    EXPECT_NEAR(ownerLinear, 1.0, 0.3);
    EXPECT_NEAR(impostorLinear, 0.0, 0.3);

    // One kind only: no linear part can be fitted.
    EXPECT_TRUE(eval::LogisticPart::Fit(6, flat.data(), std::vector<bool>(50, true), 5).IsEmpty());
}

} // namespace
