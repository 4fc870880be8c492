/*
 * CopyProbe: one row made ready to be compared with many, to tell whether it is a time-scaled
 * copy of any of them by the owner's reference (OwnerReference::ScaledSum below a limit).
 *
 * The exact measure takes, for each stored row, the weighted median of the ratios of its values
 * to the row's, a sort. Most stored rows are far, and a cheap lower bound tells them: whatever
 * the factor s, w_a |s - r_a| + w_b |s - r_b| >= min(w_a, w_b) |r_a - r_b| for any two values
 * (w = |x| / spread, r = e / x), so a sum over disjoint pairs bounds the measure from below. The
 * pairs join values of like weight, where the bound is tightest, and the heaviest come first; a
 * value of zero counts in full, as it does in the measure. Only a row the bound does not rule
 * out is measured, so the answer is the exact measure's.
 *
 * Many rows are read column by column (value i of every row, then value i + 1), and the bound is
 * summed pair after pair for a block of rows at once; a row whose bound reaches the limit is
 * dropped, so that the later pairs are summed only for the few rows still near.
 *
 * The probe keeps pointers to the reference and the row it was made from (transfer none): both
 * must outlive it. It is immutable once made and safe to use from several threads.
 */
#pragma once

#include "OwnerReference.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltrana {

class CopyProbe {
public:
    // `values`: Inputs() values of the row to test; a copy lies within `limit` (a mean scaled
    // distance, as OwnerReference::TestedLimit()) of a stored row at a factor in [least, most].
    CopyProbe(const OwnerReference& reference, const double* values, double least, double most,
              double limit);

    // Whether the row is a copy of `entry` (Inputs() values in protocol units).
    bool Copies(const double* entry) const;
    // Whether it is a copy of any of `count` rows held by column: value i of row k is
    // columns[i * stride + k], a whole number of 1 / `perUnit` of a protocol unit.
    bool CopiesAny(const int32_t* columns, size_t stride, size_t count, double perUnit) const;

private:
    struct Pair {
        size_t a;
        size_t b;
        double weight; // min(w_a, w_b)
    };

    const OwnerReference& fReference;
    const double* fValues;
    double fLeast;
    double fMost;
    double fLimitSum;             // The limit as a sum over the values.
    std::vector<double> fInverse; // 1 / x_i, 0 for a zero value.
    std::vector<Pair> fPairs;     // The heaviest first.
    std::vector<size_t> fZero;    // Values of zero, with their 1 / spread.
    std::vector<double> fZeroWeight;
};

} // namespace veltrana
