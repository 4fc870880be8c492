/*
 * The timing vector of one recorded entry, built with the application's own vector function.
 */
#pragma once

#include <SupportDefs.h>

#include <vector>

namespace eval {

// The 2n - 1 timing values of an entry of n keys (n at most 100), from its press and release
// times in microseconds.
std::vector<int32> TimingVectorOf(const std::vector<int32>& press,
                                  const std::vector<int32>& release);

} // namespace eval
