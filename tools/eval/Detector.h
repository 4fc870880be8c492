/*
 * Detector: what the evaluation asks of a way to tell an owner from impostors.
 *
 * A detector trains on one subject's training patterns and then scores that subject's test
 * entries. The network detector exists in two forms (through the real server, and in process
 * through the server's own training code).
 */
#pragma once

#include "KeystrokeData.h"
#include "SplitP50.h"

#include <string>

namespace eval {

class Detector {
public:
    virtual ~Detector() = default;
    // Trains on the split's training patterns; false with a reason on failure.
    virtual bool Train(const KeystrokeData& data, const SubjectSplit& split, std::string* why) = 0;
    // Scores one test entry; false with a reason on failure.
    virtual bool Score(const KeystrokeData& data, const Repetition& test, double* score,
                       std::string* why) = 0;
    // Whether the last Score() that failed was the detector refusing the entry as one no
    // person typed, rather than a failure.
    virtual bool Refused() const { return false; }
};

} // namespace eval
