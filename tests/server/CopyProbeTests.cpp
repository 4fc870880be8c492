// The copy checks that scan many stored rows at once decide, row for row, as the exact measures
// of the owner's reference do: their bounds only ever set far rows aside.
#include <CopyProbe.h>
#include <OwnerReference.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using veltrana::CopyProbe;
using veltrana::OwnerReference;

constexpr int kInputs = 18;
constexpr double kPerUnit = 100000.0; // Whole microseconds.

TEST(CopyProbeTest, ScansOfManyRowsDecideAsTheExactMeasuresRowByRow)
{
    std::mt19937_64 rng(21);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    // Holds near 0.1 and gaps between -0.05 and 0.3 (keys overlapping now and then).
    std::vector<double> owner(kInputs);
    std::vector<double> other(kInputs);
    for (int i = 0; i < kInputs; i++) {
        owner[static_cast<size_t>(i)] =
            i % 2 == 0 ? 0.08 + 0.04 * uniform(rng) : -0.05 + 0.35 * uniform(rng);
        other[static_cast<size_t>(i)] = owner[static_cast<size_t>(i)] + 0.05 * noise(rng);
    }
    auto typed = [&](const std::vector<double>& centre) {
        std::vector<double> v(centre);
        for (double& x : v) {
            x += 0.015 * noise(rng);
        }
        return v;
    };
    std::vector<double> rows;
    std::vector<bool> isOwner;
    for (int r = 0; r < 50; r++) {
        const std::vector<double> v = typed(r < 25 ? owner : other);
        rows.insert(rows.end(), v.begin(), v.end());
        isOwner.push_back(r < 25);
    }
    const OwnerReference reference = OwnerReference::Fit(kInputs, rows.data(), isOwner);
    ASSERT_GT(reference.TestedLimit(), 0.0);

    // The rows to test: fresh ones, one with a value of zero, one of another person.
    std::vector<std::vector<double>> probes;
    for (int n = 0; n < 40; n++) {
        probes.push_back(typed(n % 8 == 7 ? other : owner));
    }
    probes[3][5] = 0.0;
    // The stored rows: fresh ones and copies of the probes, scaled from x0.2 to x5 (some beyond
    // the bounds) or reordered, with jitter that takes some just inside the limit and some just
    // outside it.
    std::vector<std::vector<double>> stored;
    for (int n = 0; n < 400; n++) {
        stored.push_back(typed(n % 5 == 0 ? other : owner));
    }
    for (int n = 0; n < 300; n++) {
        const std::vector<double>& from = probes[static_cast<size_t>(n) % probes.size()];
        // Every third reordered at the same speed, as the order-free check compares them.
        const double factor =
            n % 3 == 0 ? 1.0 : std::exp(std::log(0.2) + uniform(rng) * std::log(25.0));
        const double jitter = 0.006 * uniform(rng);
        std::vector<double> copy(from);
        for (double& x : copy) {
            x = x * factor + jitter * noise(rng);
        }
        if (n % 3 == 0) {
            std::shuffle(copy.begin(), copy.end(), rng);
        }
        stored.push_back(copy);
    }
    std::shuffle(stored.begin(), stored.end(), rng);

    // By column, with room for more rows than are held, in whole microseconds; and the exact
    // values the scans see.
    const size_t stride = stored.size() + 37;
    std::vector<int32_t> columns(stride * kInputs, 0);
    std::vector<int32_t> sortedColumns(stride * kInputs, 0);
    std::vector<std::vector<double>> seen;
    std::vector<std::vector<double>> seenSorted;
    for (size_t k = 0; k < stored.size(); k++) {
        std::vector<double> exact(kInputs);
        for (size_t i = 0; i < kInputs; i++) {
            columns[i * stride + k] = static_cast<int32_t>(std::lround(stored[k][i] * kPerUnit));
            exact[i] = columns[i * stride + k] / kPerUnit;
        }
        std::vector<double> sorted(exact);
        std::sort(sorted.begin(), sorted.end());
        for (size_t i = 0; i < kInputs; i++) {
            sortedColumns[i * stride + k] = static_cast<int32_t>(std::lround(sorted[i] * kPerUnit));
        }
        seen.push_back(exact);
        seenSorted.push_back(sorted);
    }

    int copies = 0;
    int near = 0;
    for (size_t p = 0; p < probes.size(); p++) {
        SCOPED_TRACE(p);
        const std::vector<double>& probe = probes[p];
        bool copy = false;
        bool nearSorted = false;
        std::vector<double> sorted(kInputs);
        OwnerReference::SortedForm(probe.data(), kInputs, sorted.data());
        const CopyProbe scan(reference, probe.data(), OwnerReference::kLeastTestedScale,
                             OwnerReference::kMostTestedScale, reference.TestedLimit());
        for (size_t k = 0; k < seen.size(); k++) {
            const bool copyOfRow =
                reference.BetweenScaled(probe.data(), seen[k].data(),
                                        OwnerReference::kLeastTestedScale,
                                        OwnerReference::kMostTestedScale) < reference.TestedLimit();
            const bool nearRow = reference.BetweenSorted(sorted.data(), seenSorted[k].data()) <
                                 reference.SortedTestedLimit();
            // Each row on its own too: a row set aside wrongly may hide behind another copy.
            ASSERT_EQ(scan.CopiesAny(columns.data() + k, stride, 1, kPerUnit), copyOfRow) << k;
            ASSERT_EQ(reference.NearSortedTested(sorted.data(), sortedColumns.data() + k, stride, 1,
                                                 kPerUnit),
                      nearRow)
                << k;
            copy = copy || copyOfRow;
            nearSorted = nearSorted || nearRow;
        }
        EXPECT_EQ(scan.CopiesAny(columns.data(), stride, seen.size(), kPerUnit), copy);
        EXPECT_EQ(reference.NearSortedTested(sorted.data(), sortedColumns.data(), stride,
                                             seen.size(), kPerUnit),
                  nearSorted);
        copies += copy ? 1 : 0;
        near += nearSorted ? 1 : 0;

        // One row at a time, at the training entries' bounds, as with the exact measure.
        const CopyProbe one(reference, probe.data(), OwnerReference::kLeastScale,
                            OwnerReference::kMostScale, reference.ScaledLimit());
        for (size_t k = 0; k < seen.size(); k++) {
            ASSERT_EQ(one.Copies(seen[k].data()),
                      reference.BetweenScaled(probe.data(), seen[k].data()) <
                          reference.ScaledLimit())
                << k;
        }
    }
    // Both answers occur, so that the scans are shown to find copies and to pass fresh rows.
    EXPECT_GT(copies, 5);
    EXPECT_LT(copies, static_cast<int>(probes.size()));
    EXPECT_GT(near, 2);
    EXPECT_LT(near, static_cast<int>(probes.size()));
}

} // namespace
