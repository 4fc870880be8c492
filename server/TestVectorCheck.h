/*
 * TestVectorCheck: refuses a test vector that no person can have typed.
 *
 * A test vector holds, in units of 100 ms (microseconds divided by 100000), the hold time of
 * the first key, then for every further key its hold time and the latency from the previous
 * key's release to its own press: holds sit at index 0 and at the odd indices, latencies at the
 * even indices from 2 on. A typed entry meets every rule below; the bounds lie well beyond the
 * extremes of the public keystroke data set (51 typists, 20400 entries of ten keys: holds from
 * 1.4 ms to 2.04 s, latencies from -0.236 s to 25.9 s, press-to-press intervals from 1.1 ms on).
 *
 *   - Not every value is 0 (the empty test row of the application's store).
 *   - Every hold is positive and at most kMaxHold (5 s).
 *   - Every latency lies in [kMinLatency, kMaxLatency] (-5 s to 60 s).
 *   - No key goes down before the key before it: the previous hold plus the latency, which is
 *     the press-to-press interval, is not negative. The recorder keeps presses in time order,
 *     so it cannot produce anything else.
 */
#pragma once

#include "RequestDecoder.h"

#include <vector>

namespace veltrana {

// The bounds, in the protocol's units (1.0 stands for 100 ms).
constexpr double kMaxHold = 50.0;
constexpr double kMinLatency = -50.0;
constexpr double kMaxLatency = 600.0;

// True when the vector may come from a typed entry; false with the refusal otherwise.
bool CheckTestVector(const std::vector<double>& values, Refusal* refusal);

} // namespace veltrana
