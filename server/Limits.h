/*
 * Limits: the largest network and request the server takes, one set for requests and files.
 *
 * A request is refused, and a saved file set aside, when it leaves these bounds. The value
 * bound is the range a recorded entry can have: the application sends int32 microseconds
 * divided by 100000, so no value it sends lies beyond 2^31 / 100000 in magnitude.
 */
#pragma once

namespace veltrana {

constexpr int kMaxInputs = 1024;
constexpr int kMaxHidden = 1024;
constexpr int kMaxOutputs = 16;
constexpr int kMaxPatterns = 1000;

// The largest magnitude of an input value (2147483647 / 100000, rounded up).
constexpr double kMaxInputMagnitude = 21474.84;

// The largest learning rate and momentum term a lesson may ask for. Training on the public
// data set (lessons of 12 and 60 patterns, 21 inputs, five subjects each) gave a usable
// network at every rate up to 40 and every momentum up to 0.999, and failed from rate 50 on
// (without momentum) and at rate 100 with any momentum: the bounds keep a margin of two below
// the first failing rate, and momentum below 1 by as much as the plain update needs to settle.
constexpr double kMaxLearningRate = 20.0;
constexpr double kMaxMomentum = 0.99;

// The largest magnitude of a value of a stored network (weights, input statistics), and the
// smallest spread and compression it may have: a network within these bounds gives a finite
// output for every input a request may hold. Training never comes near them.
constexpr double kMaxStoredMagnitude = 1e6;
constexpr double kMinStoredSpread = 1e-6;

// The longest one training may take, in seconds of wall-clock time; a training still under way
// then stops and its network, as far as it got, is used.
constexpr double kTrainingBudgetSeconds = 60.0;

} // namespace veltrana
