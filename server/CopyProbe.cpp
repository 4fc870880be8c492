#include "CopyProbe.h"

#include <algorithm>
#include <cmath>

namespace veltrana {

namespace {

// The bound is compared a little below its value, so that rounding never rules out a row the
// exact measure would take for a copy.
constexpr double kRoundingMargin = 1.0 - 1e-9;
// Rows summed at once, and the pairs summed for all of them before any is dropped.
constexpr size_t kBlock = 256;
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
    // Per block of rows, pair after pair, the bounds of the rows still below the limit grow; a
    // row whose bound reaches it is dropped, and the rows left at the end are measured.
    const size_t width = fInverse.size();
    const double scale = 1.0 / perUnit;
    std::vector<double> entry(width);
    double sum[kBlock];
    uint32_t near[kBlock];
    for (size_t base = 0; base < count; base += kBlock) {
        const size_t rows = std::min(kBlock, count - base);
        std::fill(sum, sum + rows, 0.0);
        for (size_t z = 0; z < fZero.size(); z++) {
            const int32_t* column = columns + fZero[z] * stride + base;
            const double w = scale * fZeroWeight[z];
            for (size_t k = 0; k < rows; k++) {
                sum[k] += std::fabs(static_cast<double>(column[k])) * w;
            }
        }
        size_t left = rows;
        for (size_t k = 0; k < rows; k++) {
            near[k] = static_cast<uint32_t>(k);
        }
        for (size_t p = 0; p < fPairs.size() && left > 0; p++) {
            const Pair& pair = fPairs[p];
            const int32_t* a = columns + pair.a * stride + base;
            const int32_t* b = columns + pair.b * stride + base;
            const double ca = scale * fInverse[pair.a];
            const double cb = scale * fInverse[pair.b];
            if (left == rows) {
                for (size_t k = 0; k < rows; k++) {
                    sum[k] += pair.weight * std::fabs(static_cast<double>(a[k]) * ca -
                                                      static_cast<double>(b[k]) * cb);
                }
            } else {
                for (size_t t = 0; t < left; t++) {
                    sum[t] += pair.weight * std::fabs(static_cast<double>(a[near[t]]) * ca -
                                                      static_cast<double>(b[near[t]]) * cb);
                }
            }
            // After the first few, the rows still near are kept together (without a branch,
            // as most go on at first).
            if (p + 1 < kSummedByAll && p + 1 < fPairs.size()) {
                continue;
            }
            size_t kept = 0;
            for (size_t t = 0; t < left; t++) {
                near[kept] = near[t];
                sum[kept] = sum[t];
                kept += sum[t] * kRoundingMargin < fLimitSum ? 1 : 0;
            }
            left = kept;
        }
        for (size_t t = 0; t < left; t++) {
            for (size_t i = 0; i < width; i++) {
                entry[i] = columns[i * stride + base + near[t]] / perUnit;
            }
            if (fReference.ScaledSum(fValues, entry.data(), fLeast, fMost, fLimitSum) < fLimitSum) {
                return true;
            }
        }
    }
    return false;
}

} // namespace veltrana
