// The gate's distance scale: from the owner's own distance to the impostors', held between
// `nearest` and `farthest` times the owner's, so that an impostor who types as near the centre
// as the owner does cannot make the distance outvote the network.
#include <OwnerGate.h>
#include <OwnerReference.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using veltrana::GateOptions;
using veltrana::OwnerGate;
using veltrana::OwnerReference;

constexpr int kInputs = 12;

// 25 owner rows around 1 to 2.1 (protocol units), each value off by 10%, then 25 impostor rows
// of the same rhythm with every value times `impostor`.
struct Rows {
    std::vector<double> values;
    std::vector<bool> owner;
};

Rows MakeRows(double impostor)
{
    std::mt19937_64 rng(5);
    std::normal_distribution<double> noise(0.0, 0.1);
    Rows rows;
    for (int r = 0; r < 50; r++) {
        const bool own = r < 25;
        for (int i = 0; i < kInputs; i++) {
            rows.values.push_back((1.0 + 0.1 * i) * (own ? 1.0 : impostor) * (1.0 + noise(rng)));
        }
        rows.owner.push_back(own);
    }
    return rows;
}

// The distance part of the combined score for `row`: the network at the owner's level puts its
// part at 1, so the rest is the distance's.
double DistancePart(const OwnerGate& gate, const OwnerReference& ref,
                    const std::vector<double>& row)
{
    const double w = gate.Options().weight;
    return (gate.Combined(ref, 1.0, row.data()) - (1.0 - w)) / w;
}

TEST(GateScaleTest, TheImpostorsDistanceCountsBetweenNearestAndFarthestTimesTheOwners)
{
    // How the scale comes: a number of owner distances, the measured gap, or the least gap.
    enum class Scale { kOwners, kMeasured, kLeast };
    struct Case {
        const char* name;
        double impostor; // The impostors' tempo against the owner's.
        double nearest;  // GateOptions::nearest.
        Scale scale;
        double owners; // With kOwners: the gap in owner distances.
    };
    const Case cases[] = {
        {"an impostor as near as the owner", 1.0, 2.0, Scale::kOwners, 1.0},
        {"a near impostor without the floor: the least gap", 1.0, 0.0, Scale::kLeast, 0.0},
        {"an impostor far beyond", 0.3, 2.0, Scale::kOwners, 2.0},
        {"an impostor between the bounds", 0.8, 2.0, Scale::kMeasured, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rows rows = MakeRows(c.impostor);
        const OwnerReference ref = OwnerReference::Fit(kInputs, rows.values.data(), rows.owner);
        GateOptions options;
        options.nearest = c.nearest;
        const OwnerGate gate = OwnerGate::Fit(options, ref, rows.values.data(), rows.owner, {});
        ASSERT_FALSE(gate.IsEmpty());
        const double own = ref.OwnerDistance();
        double measured = 0.0;
        for (int r = 25; r < 50; r++) {
            measured += ref.Distance(rows.values.data() + r * kInputs) / 25.0;
        }
        double gap = c.owners * own;
        if (c.scale == Scale::kMeasured) {
            EXPECT_GT(measured, options.nearest * own);
            EXPECT_LT(measured, options.farthest * own);
            gap = measured - own;
        } else if (c.scale == Scale::kLeast) {
            EXPECT_LT(measured - own, 0.25);
            gap = 0.25;
        }
        // The centre, and a row a whole owner distance from it on every value (faster, so
        // measured as it is): the distance part drops by own / gap.
        std::vector<double> row = ref.Centre();
        const double at = DistancePart(gate, ref, row);
        for (int i = 0; i < kInputs; i++) {
            row[static_cast<size_t>(i)] -= own * ref.Spread()[static_cast<size_t>(i)];
        }
        EXPECT_NEAR(at - DistancePart(gate, ref, row), own / gap, 1e-6);
    }
}

} // namespace
