/*
 * Forgeries: entries that no person typed, made from an owner's own patterns, to show what a
 * forger who has seen the owner's timings could get accepted.
 *
 * From the owner's test entries: an all-zero vector, constant vectors (the mean of all the
 * values, the mean hold, 100 ms), and for each of the first few test entries every value
 * times 0.33, every value times 3, the values in reverse order and the values shuffled. From
 * the training patterns: exact copies of two owner patterns and of one impostor pattern. And
 * one test entry sent again. Only the network's inputs (the first 2n - 2 values) are changed;
 * every forgery is a whole vector of microseconds, as the application would send it.
 */
#pragma once

#include "KeystrokeData.h"
#include "SplitP50.h"

#include <cstdint>
#include <string>
#include <vector>

namespace eval {

struct Forgery {
    std::string kind;      // For the per-kind counts: "zeros", "x3", "copy"...
    Repetition repetition; // Only its vector is set.
};

// The forgeries for the split's owner; the shuffles are drawn from the seed.
std::vector<Forgery> MakeForgeries(const KeystrokeData& data, const SubjectSplit& split,
                                   uint64_t seed);

// A centre a forger has read (the network's inputs, in microseconds) sent as `kind`, exact, and
// as `kind`+noise: with noise of 0.3 of the spread of the owner's training entries on every
// value, as the "mean+noise" kind has. The noise is drawn from the seed.
std::vector<Forgery> CentreForgeries(const KeystrokeData& data, const SubjectSplit& split,
                                     const std::vector<double>& centre, const std::string& kind,
                                     uint64_t seed);

// The centre the server fits on the training (the network's inputs, in microseconds), which it
// measures from until it adapts: what a forger reads from the stored network.
std::vector<double> EnrolmentCentre(const KeystrokeData& data, const SubjectSplit& split);

} // namespace eval
