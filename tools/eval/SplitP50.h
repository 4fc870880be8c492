/*
 * The evaluation protocols: which repetitions train each subject's network and which test it.
 *
 * Subjects are taken in order of first appearance. For subject i, training is its first
 * ownerPatterns repetitions (target 1) and the first impostorPatterns repetitions of each of
 * the next K subjects in order, wrapping around (target 0). p50 takes 25 owner patterns and 5 of
 * each of K = min(5, (S - 1) / 2) subjects: at most 50 patterns, the capacity of the
 * application's store. The one-impostor protocols are the enrolment a person does alone: 25 (or
 * 10) of the owner's and as many of one other subject, the next one. In every protocol the tests
 * are the last half of the owner's own repetitions (genuine) and the first 5 repetitions of every
 * subject that was not in its training (impostors).
 */
#pragma once

#include "KeystrokeData.h"

#include <string>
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

struct SplitRule {
    std::string name;
    size_t ownerPatterns = 25;
    // At most this many impostor subjects, and never more than (S - 1) / 2, so that every
    // owner is tested against at least as many unseen subjects as it was trained against.
    size_t impostorSubjects = 5;
    size_t impostorPatterns = 5;
};

// The rule of a protocol by name ("p50", "one-impostor-25", "one-impostor-10"); false for an
// unknown name.
bool FindSplitRule(const std::string& name, SplitRule* rule);

// The names FindSplitRule() knows, separated by ", ".
std::string SplitRuleNames();

std::vector<SubjectSplit> SplitSubjects(const KeystrokeData& data, const SplitRule& rule);

std::vector<SubjectSplit> SplitP50(const KeystrokeData& data);

// A copy of the data set with only `count` subjects, from `first` (0-based) in file order.
KeystrokeData SubjectRange(const KeystrokeData& data, size_t first, size_t count);

} // namespace eval
