/*
 * Prepares one row so that most stored rows can be dismissed by a cheap sum, and measures the
 * remaining ones exactly. The constructor sorts the row's values into zeros and weighted pairs,
 * which no later call changes. Copies() and CopiesAny() both add the zero terms first and then the
 * pairs, and leave the final word to ScaledSum(). Copies() does this for one row in a loop of its
 * own, while CopiesAny() passes the same steps as callables to ScanBlocks().
 */
#include "CopyProbe.h"

#include "BlockScan.h"

#include <algorithm>
#include <cmath>

namespace veltrana {

namespace {

// The bound is compared a little below its value, so that rounding never rules out a row the
// exact measure would take for a copy.
constexpr double kRoundingMargin = 1.0 - 1e-9;
// The pairs summed for every row of a block before any is dropped.
constexpr size_t kSummedByAll = 3;

} // namespace

CopyProbe::CopyProbe(const OwnerReference& reference, const double* values, double least,
                     double most, double limit)
    : fReference(reference), fValues(values), fLeast(least), fMost(most),
      fLimitSum(limit * static_cast<double>(reference.Inputs())),
      fInverse(static_cast<size_t>(reference.Inputs()), 0.0)
{
    const std::vector<double>& spread = reference.Spread();
    std::vector<std::pair<double, size_t>> weighted;
    for (size_t i = 0; i < fInverse.size(); i++) {
        if (values[i] == 0.0) {
            fZero.push_back(i);
            fZeroWeight.push_back(1.0 / spread[i]);
        } else {
            fInverse[i] = 1.0 / values[i];
            weighted.emplace_back(std::fabs(values[i]) / spread[i], i);
        }
    }
    std::sort(weighted.begin(), weighted.end());
    // The order is ascending, so the first of two neighbours has the smaller weight. Weights 1, 2,
    // 5, 6 and 9 give pairs weighing 1 and 5; the 9 is left over, which only lowers the bound and
    // so keeps it valid.
    for (size_t k = 0; k + 1 < weighted.size(); k += 2) {
        fPairs.push_back({weighted[k].second, weighted[k + 1].second, weighted[k].first});
    }
    std::reverse(fPairs.begin(), fPairs.end());
}

bool CopyProbe::Copies(const double* entry) const
{
    double sum = 0.0;
    for (size_t k = 0; k < fZero.size(); k++) {
        sum += std::fabs(entry[fZero[k]]) * fZeroWeight[k];
    }
    for (size_t p = 0; p < fPairs.size() && sum * kRoundingMargin < fLimitSum; p++) {
        const Pair& pair = fPairs[p];
        // With row values 2 and 4, an entry of 3 and 6 has the ratio 1.5 twice and adds nothing; 3
        // and 4 give 1.5 and 1, adding half the pair's weight.
        sum += pair.weight *
               std::fabs(entry[pair.a] * fInverse[pair.a] - entry[pair.b] * fInverse[pair.b]);
    }
    if (sum * kRoundingMargin >= fLimitSum) {
        return false;
    }
    return fReference.ScaledSum(fValues, entry, fLeast, fMost, fLimitSum) < fLimitSum;
}

bool CopyProbe::CopiesAny(const int32_t* columns, size_t stride, size_t count, double perUnit) const
{
    const size_t width = fInverse.size();
    const double scale = 1.0 / perUnit;
    std::vector<double> entry(width);
    // A zero value's term needs no factor: it starts the sum.
    auto start = [&](size_t row) {
        double sum = 0.0;
        for (size_t z = 0; z < fZero.size(); z++) {
            sum += std::fabs(static_cast<double>(columns[fZero[z] * stride + row])) *
                   (scale * fZeroWeight[z]);
        }
        return sum;
    };
    auto step = [&](size_t p) {
        const Pair& pair = fPairs[p];
        const int32_t* a = columns + pair.a * stride;
        const int32_t* b = columns + pair.b * stride;
        const double ca = scale * fInverse[pair.a];
        const double cb = scale * fInverse[pair.b];
        const double weight = pair.weight;
        // Captured by value, because the locals of step() are gone by the time ScanBlocks() calls
        // this.
        return [=](size_t row) {
            return weight *
                   std::fabs(static_cast<double>(a[row]) * ca - static_cast<double>(b[row]) * cb);
        };
    };
    const double limit = fLimitSum;
    auto near = [limit](double sum) { return sum * kRoundingMargin < limit; };
    // A row the bound does not rule out gets the exact measure.
    auto found = [&](size_t row) {
        // Gathers one row out of the columns and converts it to protocol units: with perUnit 10, a
        // stored 25 becomes 2.5. The buffer is reused from row to row.
        for (size_t i = 0; i < width; i++) {
            entry[i] = columns[i * stride + row] / perUnit;
        }
        return fReference.ScaledSum(fValues, entry.data(), fLeast, fMost, fLimitSum) < fLimitSum;
    };
    return ScanBlocks(count, fPairs.size(), kSummedByAll, start, step, near, found);
}

} // namespace veltrana
