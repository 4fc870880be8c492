/*
 * AdaptiveRun: the adapt-25 protocol, where the server adapts to the owner as the owner goes on
 * testing.
 *
 * Per owner: the training of one-impostor-25 (the owner's first 25 entries, the first 25 of the
 * next subject), then the owner's remaining entries in file order (later sittings last), with one
 * entry of an unseen subject after every 4th owner entry, each sent as a test, so that the
 * server adapts as it would for a person. The unseen entries go round the subjects that are
 * neither the owner, nor the training impostor, nor the persistent impostor (the subject after
 * the training impostor), taking each one's entries in order. After the first 50 tests of that
 * sequence, the persistent impostor tries 50 times in a row (its first 50 entries); those tries
 * are counted apart. The error rates are those of the last half of the sequence: its owner
 * entries (genuine) and its unseen entries (impostors). An entry the server refuses as not typed
 * counts as refused (score 0). The scaled-Manhattan detector and the anchor, trained on the
 * training entries alone (they do not adapt), score the same tests.
 */
#pragma once

#include "Detector.h"
#include "Evaluation.h"
#include "KeystrokeData.h"

#include <string>
#include <vector>

namespace eval {

struct AdaptiveOutcome {
    std::vector<SubjectResult> results;
    // The persistent impostor's tries, over all owners, and the owners who let it in on more
    // than half of them.
    int persistentSent = 0;
    int persistentAccepted = 0;
    int ownersLettingPersistentIn = 0;
    // Its tries after the first one let in, for the owners who let one in.
    int afterFirstSent = 0;
    int afterFirstAccepted = 0;
};

// One owner's test sequence, before the persistent impostor's tries: each test and whether it
// is the owner's.
struct AdaptiveTest {
    const Repetition* repetition = nullptr;
    bool owner = false;
};
std::vector<AdaptiveTest> AdaptiveSequence(const KeystrokeData& data, size_t owner);
// The persistent impostor of an owner (a subject index).
size_t PersistentImpostor(const KeystrokeData& data, size_t owner);

// Runs the protocol; progress goes to standard error. False with a reason when the detector
// fails. Needs at least 4 subjects.
bool RunAdaptive(const KeystrokeData& data, Detector& detector, AdaptiveOutcome* out,
                 std::string* why);

constexpr size_t kAdaptiveTraining = 25;
constexpr size_t kOwnerEntriesPerUnseen = 4;
constexpr size_t kPersistentAfter = 50;
constexpr size_t kPersistentTries = 50;

} // namespace eval
