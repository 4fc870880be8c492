#include "RobustStats.h"

#include <algorithm>
#include <cmath>

namespace veltrana {

double Median(std::vector<double>& v)
{
    const size_t n = v.size();
    if (n == 0) {
        return 0.0;
    }
    std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(n / 2), v.end());
    const double high = v[n / 2];
    if (n % 2 == 1) {
        return high;
    }
    return 0.5 * (high + *std::max_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(n / 2)));
}

MedianAndDeviation MedianWithout(const std::vector<double>& sorted, size_t skip)
{
    const size_t n = sorted.size() - 1;
    auto at = [&](size_t k) { return sorted[k < skip ? k : k + 1]; };
    MedianAndDeviation result;
    const double high = at(n / 2);
    result.median = n % 2 == 1 ? high : 0.5 * (high + at(n / 2 - 1));
    const double m = result.median;
    // The first value at or above the median; the deviations grow leftwards from the one before
    // it and rightwards from it.
    size_t right = n / 2;
    while (right > 0 && at(right - 1) >= m) {
        right--;
    }
    size_t left = right; // One past the next value on the left.
    double last = 0.0;
    double before = 0.0;
    for (size_t taken = 0; taken <= n / 2; taken++) {
        const bool fromLeft =
            left > 0 && (right == n || std::fabs(at(left - 1) - m) <= std::fabs(at(right) - m));
        before = last;
        last = fromLeft ? std::fabs(at(--left) - m) : std::fabs(at(right++) - m);
    }
    result.deviation = n % 2 == 1 ? last : 0.5 * (last + before);
    return result;
}

} // namespace veltrana
