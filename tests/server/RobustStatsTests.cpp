// The leave-one-out median and deviation read from a sorted column are exactly those of the plain
// median of the column without that value, ties and both parities included; a weighted median
// with equal weights is the plain median, and weights move it.
#include <RobustStats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

// A column of `size` values about 0.1; every other draw on a coarse grid, so that values and
// deviations tie.
std::vector<double> Column(std::mt19937_64& rng, size_t size, int draw)
{
    std::normal_distribution<double> value(0.1, 0.03);
    std::vector<double> column(size);
    for (double& v : column) {
        v = draw % 2 == 1 ? std::round(value(rng) * 100.0) / 100.0 : value(rng);
    }
    return column;
}

TEST(RobustStatsTest, TheMeasuresWithoutOneValueAreThoseOfThePlainMedian)
{
    std::mt19937_64 rng(8);
    for (size_t size : {2, 3, 4, 5, 10, 11, 24, 25, 50}) {
        for (int draw = 0; draw < 20; draw++) {
            std::vector<double> sorted = Column(rng, size, draw);
            std::sort(sorted.begin(), sorted.end());
            for (size_t skip = 0; skip < size; skip++) {
                std::vector<double> others(sorted);
                others.erase(others.begin() + static_cast<ptrdiff_t>(skip));
                const double median = veltrana::Median(others);
                for (double& v : others) {
                    v = std::fabs(v - median);
                }
                const double deviation = veltrana::Median(others);
                const veltrana::MedianAndDeviation got = veltrana::MedianWithout(sorted, skip);
                ASSERT_EQ(got.median, median) << size << " " << draw << " " << skip;
                ASSERT_EQ(got.deviation, deviation) << size << " " << draw << " " << skip;
            }
        }
    }
}

TEST(RobustStatsTest, AWeightedMedianWithEqualWeightsIsThePlainMedian)
{
    std::mt19937_64 rng(9);
    for (size_t size : {1, 2, 3, 4, 5, 10, 11, 24, 25}) {
        for (int draw = 0; draw < 20; draw++) {
            std::vector<double> column = Column(rng, size, draw);
            std::sort(column.begin(), column.end());
            std::vector<double> copy(column);
            const double plain = veltrana::Median(copy);
            for (double each : {1.0, 0.125, 3.0}) {
                ASSERT_EQ(veltrana::WeightedMedianOf(column, [&](size_t) { return each; }), plain)
                    << size << " " << draw;
            }
        }
    }
}

TEST(RobustStatsTest, AWeightedMedianCountsEachValueByItsWeight)
{
    struct Case {
        std::vector<double> sorted;
        std::vector<double> weights;
        double median;
    };
    const Case cases[] = {
        {{1, 2, 3}, {1, 1, 5}, 3}, // One heavy value outweighs the rest.
        {{1, 2, 3}, {5, 1, 1}, 1},
        {{1, 2, 3, 4}, {1, 1, 1, 3}, 3.5}, // Exactly half below: the mean with the next.
        {{1, 2, 100}, {1, 1, 0}, 1.5},     // A weight of 0 leaves the value out.
        {{1, 2, 3, 4}, {0, 1, 0, 1}, 3},   // ... also between the two it splits.
        {{1, 2}, {0, 0}, 0},               // Nothing counted.
        {{}, {}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(veltrana::WeightedMedianOf(c.sorted, [&](size_t k) { return c.weights[k]; }),
                  c.median)
            << ::testing::PrintToString(c.sorted) << " " << ::testing::PrintToString(c.weights);
    }
}

} // namespace
