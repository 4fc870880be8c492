// The leave-one-out median and deviation read from a sorted column are exactly those of the plain
// median of the column without that value, ties and both parities included.
#include <RobustStats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

TEST(RobustStatsTest, TheMeasuresWithoutOneValueAreThoseOfThePlainMedian)
{
    std::mt19937_64 rng(8);
    std::normal_distribution<double> value(0.1, 0.03);
    for (size_t size : {2, 3, 4, 5, 10, 11, 24, 25, 50}) {
        for (int draw = 0; draw < 20; draw++) {
            std::vector<double> column(size);
            for (double& v : column) {
                v = value(rng);
                // Every other column on a coarse grid, so that values and deviations tie.
                if (draw % 2 == 1) {
                    v = std::round(v * 100.0) / 100.0;
                }
            }
            std::vector<double> sorted(column);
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

} // namespace
