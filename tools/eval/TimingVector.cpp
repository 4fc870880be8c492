/*
 * Copies the times into fixed arrays for BuildTimingVector() and returns the values it produced.
 */
#include "TimingVector.h"

#include <PatternStore.h>

#include <algorithm>

namespace eval {

std::vector<int32> TimingVectorOf(const std::vector<int32>& press,
                                  const std::vector<int32>& release)
{
    int32 p[kMaxKeys] = {};
    int32 r[kMaxKeys] = {};
    // Keys beyond kMaxKeys are dropped. No key count is passed on, and the slots after the last
    // key stay zero.
    size_t n = std::min<size_t>(press.size(), kMaxKeys);
    std::copy_n(press.begin(), n, p);
    std::copy_n(release.begin(), std::min<size_t>(release.size(), kMaxKeys), r);
    int32 out[kRowSlots] = {};
    int32 count = BuildTimingVector(p, r, out);
    return std::vector<int32>(out, out + count);
}

} // namespace eval
