// The p50 evaluation protocol: which repetitions train each subject's network and which test it.
//
// Subjects are taken in order of first appearance. For subject i, training is its first 25
// repetitions (target 1) and the first 5 repetitions of each of the next K subjects in order,
// wrapping around, with K = min(5, (S - 1) / 2) (target 0): at most 50 patterns, the capacity
// of the application's store. Its tests are the last half of its own repetitions (genuine) and
// the first 5 repetitions of every subject that was not in its training (impostors).
#pragma once

#include "KeystrokeData.h"

#include <vector>

namespace eval {

struct Pattern {
    const Repetition* repetition = nullptr;
    double target = 0.0;
};

struct SubjectSplit {
    int subject = 0;
    std::vector<Pattern> training;
    std::vector<const Repetition*> genuine;
    std::vector<const Repetition*> impostors;
};

std::vector<SubjectSplit> SplitP50(const KeystrokeData& data);

} // namespace eval
