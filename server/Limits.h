// Limits: the largest network and request the server takes, one set for requests and files.
//
// A request is refused, and a saved file set aside, when it leaves these bounds. The value
// bound is the range a recorded entry can have: the application sends int32 microseconds
// divided by 100000, so no value it sends lies beyond 2^31 / 100000 in magnitude.
#pragma once

namespace veltrana {

constexpr int kMaxInputs = 1024;
constexpr int kMaxHidden = 1024;
constexpr int kMaxOutputs = 16;
constexpr int kMaxPatterns = 1000;

// The largest magnitude of an input value (2147483647 / 100000, rounded up).
constexpr double kMaxInputMagnitude = 21474.84;

// The longest one training may take, in seconds of wall-clock time; a training still under way
// then stops and its network, as far as it got, is used.
constexpr double kTrainingBudgetSeconds = 60.0;

} // namespace veltrana
