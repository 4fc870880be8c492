/*
 * RobustStats: the median and the median absolute deviation of a column of values, and the same
 * for the column without one of its values.
 *
 * Leaving each owner entry out in turn needs both for every column, once per entry. A selection
 * per column and entry costs most of a small training; the column sorted once gives them in a
 * pass over it instead: the median is read at its rank, and the deviations, which grow outwards
 * from the median on either side, are merged from there until the middle one. The values are
 * exactly those of the plain median (of an even count, the mean of the two middle values).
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

} // namespace veltrana
