/*
 * RobustStats: the median and the median absolute deviation of a column of values, and the same
 * for the column without one of its values.
 *
 * Leaving each owner entry out in turn needs both for every column, once per entry. A selection
 * per column and entry costs most of a small training; the column sorted once gives them in a
 * pass over it instead: the median is read at its rank, and the deviations, which grow outwards
 * from the median on either side, are merged from there until the middle one. The values are
 * exactly those of the plain median (of an even count, the mean of the two middle values).
 *
 * A weighted median counts each value by its weight: it is the first value, in ascending order,
 * at which the weights counted reach half the total (where they reach exactly half, the mean of
 * it and the next value counted, so that equal weights give the plain median).
 */
#pragma once

#include <cstddef>
#include <vector>

namespace veltrana {

// The median of the values, which it reorders; 0 for none.
double Median(std::vector<double>& values);

struct MedianAndDeviation {
    double median = 0.0;
    double deviation = 0.0; // The median of |v - median|.
};
// Of the values in `sorted` (ascending, at least two) without the one at position `skip`.
MedianAndDeviation MedianWithout(const std::vector<double>& sorted, size_t skip);

// The weighted median of `sorted` (ascending), the value at position k counted with the weight
// `weight(k)` (at least 0; 0 leaves it out); 0 when the weights sum to 0.
template <typename Weight> double WeightedMedianOf(const std::vector<double>& sorted, Weight weight)
{
    double total = 0.0;
    for (size_t k = 0; k < sorted.size(); k++) {
        total += weight(k);
    }
    const double half = 0.5 * total;
    double reached = 0.0;
    for (size_t k = 0; total > 0.0 && k < sorted.size(); k++) {
        const double w = weight(k);
        if (w <= 0.0 || (reached += w) < half) {
            continue;
        }
        if (reached > half) {
            return sorted[k];
        }
        // Exactly half: the mean of this value and the next one counted.
        for (size_t next = k + 1; next < sorted.size(); next++) {
            if (weight(next) > 0.0) {
                return 0.5 * (sorted[k] + sorted[next]);
            }
        }
        return sorted[k];
    }
    return 0.0;
}

} // namespace veltrana
