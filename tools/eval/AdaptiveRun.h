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
 *
 * After an owner's tests come the forgeries, against the reference as the owner's tests left it:
 * first the centre the server measures from, read as a forger who has the state folder would read
 * it (the last record of the server's reference.vref; the training entries' median before any
 * entry has joined), sent exact and with noise ("adapted centre", "adapted centre+noise"), then
 * the forgery list of the other protocols (MakeForgeries).
 */
#pragma once

#include "Detector.h"
#include "Evaluation.h"
#include "ForgeryProbe.h"
#include "KeystrokeData.h"

#include <cstdint>
#include <map>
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
    // The forgeries tried after each owner's tests, by kind.
    std::map<std::string, ForgeryProbe::Tally> forgeries;
};

class ServerDetector;

// Where the forgeries of the adaptive run come from: the server's stored reference (its path)
// and the server, asked for its status so that the file is read only once the last test has been
// handled. Without a server no forgery is tried.
struct AdaptiveForger {
    ServerDetector* server = nullptr; // Not owned.
    std::string referencePath;
    uint64_t seed = 0;
};

// The centre of the last record of a stored reference (the network's `inputs`, in
// microseconds) and the count of entries learned it holds; none learned (and `centre` left as
// it is) when the file is missing or holds no record. False with a reason for a file that is
// not a stored reference of `inputs` values.
bool ReadAdaptedCentre(const std::string& path, int inputs, std::vector<double>* centre,
                       int32_t* learned, std::string* why);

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
bool RunAdaptive(const KeystrokeData& data, Detector& detector, const AdaptiveForger& forger,
                 AdaptiveOutcome* out, std::string* why);

constexpr size_t kAdaptiveTraining = 25;
constexpr size_t kOwnerEntriesPerUnseen = 4;
constexpr size_t kPersistentAfter = 50;
constexpr size_t kPersistentTries = 50;

} // namespace eval
