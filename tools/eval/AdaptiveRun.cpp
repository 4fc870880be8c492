/*
 * Trains a detector on each owner in turn, feeds it a fixed run of tests and turns the recorded
 * scores into error rates. RunAdaptive drives this: AdaptiveSequence lays out the tests as
 * pointers into the data set, and PersistentImpostor names the subject whose tries are slipped in
 * part way. Order matters, because the detector may learn from what it scores, so TryForgeries
 * runs after an owner's last test and before the next training. A failure ends the run with its
 * reason in why, while a refusal is only counted.
 */
#include "AdaptiveRun.h"

#include "AnchorDetector.h"
#include "DetectionMetrics.h"
#include "Forgeries.h"
#include "ManhattanDetector.h"
#include "ServerDetector.h"
#include "SplitP50.h"

#include <ServiceProtocol.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace eval {

bool ReadAdaptedCentre(const std::string& path, int inputs, std::vector<double>* centre,
                       int32_t* learned, std::string* why)
{
    // The layout the server writes: "VREF", version, network hash, inputs, header checksum;
    // then per record the count learned, the centre, the entry and a checksum. A forger reads
    // what is there and checks nothing.
    constexpr size_t kHeader = 4 + 4 + 8 + 4 + 8;
    *learned = 0;
    // A file that cannot be opened is a success with nothing learned, and the caller's centre
    // stays untouched.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return true;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    uint32_t stored = 0;
    // The size is tested first, so the comparison here and the read at offset 16 stay inside the
    // buffer.
    if (bytes.size() < kHeader || std::memcmp(bytes.data(), "VREF", 4) != 0) {
        *why = path + " is not a stored reference";
        return false;
    }
    // The count of inputs follows the 4-byte tag, the 4-byte version and the 8-byte hash, hence
    // offset 16.
    std::memcpy(&stored, bytes.data() + 16, sizeof stored);
    if (stored != static_cast<uint32_t>(inputs)) {
        *why = path + " holds " + std::to_string(stored) + " values, not " + std::to_string(inputs);
        return false;
    }
    // With 21 inputs a record takes 4 + 2 * 21 * 8 + 8 = 348 bytes. The division below rounds
    // down, so an incomplete record at the end of the file is ignored and the last whole one is
    // used.
    const size_t record = 4 + 2 * static_cast<size_t>(inputs) * sizeof(double) + 8;
    const size_t records = (bytes.size() - kHeader) / record;
    if (records == 0) {
        return true;
    }
    const char* last = bytes.data() + kHeader + (records - 1) * record;
    uint32_t count = 0;
    std::memcpy(&count, last, sizeof count);
    centre->assign(static_cast<size_t>(inputs), 0.0);
    std::memcpy(centre->data(), last + 4, static_cast<size_t>(inputs) * sizeof(double));
    // The file keeps the centre in the network's scaled units; the multiplication brings it back
    // to microseconds.
    for (double& v : *centre) {
        v *= INPUT_SCALE;
    }
    *learned = static_cast<int32_t>(count);
    return true;
}

// The index wraps round the end of the list: with 5 subjects, owner 4 gets (4 + 2) % 5 = 1.
size_t PersistentImpostor(const KeystrokeData& data, size_t owner)
{
    return (owner + 2) % data.subjects.size();
}

// The entries returned point into data, which must outlive the sequence and stay unchanged. With 5
// subjects and owner 0, subjects 0, 1 and 2 are left out and the unseen entries alternate between
// 3 and 4.
std::vector<AdaptiveTest> AdaptiveSequence(const KeystrokeData& data, size_t owner)
{
    const size_t count = data.subjects.size();
    std::vector<size_t> unseen;
    for (size_t s = 0; s < count; s++) {
        if (s != owner && s != (owner + 1) % count && s != PersistentImpostor(data, owner)) {
            unseen.push_back(s);
        }
    }
    std::vector<AdaptiveTest> sequence;
    const auto& own = data.subjects[owner].repetitions;
    size_t drawn = 0;
    for (size_t r = kAdaptiveTraining; r < own.size(); r++) {
        sequence.push_back({&own[r], true});
        // The first unseen entry comes after r = 28, since 28 - 25 + 1 = 4. The test for an empty
        // list also keeps the modulo below from dividing by zero.
        if ((r - kAdaptiveTraining + 1) % kOwnerEntriesPerUnseen != 0 || unseen.empty()) {
            continue;
        }
        const auto& reps = data.subjects[unseen[drawn % unseen.size()]].repetitions;
        // Each full round over the unseen subjects moves on by one entry: with two of them, draws
        // 0 and 1 take entry 0, and draws 2 and 3 take entry 1. A subject that has run out loses
        // its turn, but the draw still counts, so the rotation goes on.
        const size_t at = drawn / unseen.size();
        drawn++;
        if (at < reps.size()) {
            sequence.push_back({&reps[at], false});
        }
    }
    return sequence;
}

namespace {

// The forgeries against the reference the owner's tests left; false when the detector fails.
bool TryForgeries(const KeystrokeData& data, const SubjectSplit& split, Detector& detector,
                  const AdaptiveForger& forger, AdaptiveOutcome* out, std::string* why)
{
    int32_t learned = 0;
    if (!forger.server->Learned(&learned, why)) {
        return false;
    }
    // Starting from the enrolment centre gives the forger something to send when the server has
    // stored no record yet.
    std::vector<double> centre = EnrolmentCentre(data, split);
    int32_t stored = 0;
    if (!ReadAdaptedCentre(forger.referencePath, data.Inputs(), &centre, &stored, why)) {
        return false;
    }
    // Equal counts show that the record read is the one the server now works from, not an older
    // state.
    if (stored != learned) {
        *why = "the stored reference holds " + std::to_string(stored) +
               " entries learned where the server says " + std::to_string(learned);
        return false;
    }
    // Adding the subject gives each owner different noise, while the same base seed repeats the
    // whole run.
    const uint64_t seed = forger.seed + static_cast<uint64_t>(split.subject);
    std::vector<Forgery> forgeries = CentreForgeries(data, split, centre, "adapted centre", seed);
    for (Forgery& f : MakeForgeries(data, split, seed)) {
        forgeries.push_back(std::move(f));
    }
    for (const Forgery& f : forgeries) {
        ForgeryProbe::Tally& tally = out->forgeries[f.kind];
        tally.sent++;
        double score = 0.0;
        if (detector.Score(data, f.repetition, &score, why)) {
            tally.accepted += score > ACCEPTANCE_THRESHOLD ? 1 : 0;
        } else if (detector.Refused()) {
            // A refused forgery stays in the number sent, so it lowers the accepted share instead
            // of vanishing from it.
            tally.refused++;
        } else {
            *why = data.subjects[static_cast<size_t>(split.subject)].name + ": forgery " + f.kind +
                   ": " + *why;
            return false;
        }
    }
    return true;
}

} // namespace

bool RunAdaptive(const KeystrokeData& data, Detector& detector, const AdaptiveForger& forger,
                 AdaptiveOutcome* out, std::string* why)
{
    SplitRule rule;
    FindSplitRule("one-impostor-25", &rule);
    const std::vector<SubjectSplit> splits = SplitSubjects(data, rule);
    if (data.subjects.size() < 4) {
        *why = "the adaptive protocol needs at least 4 subjects";
        return false;
    }
    for (const SubjectSplit& split : splits) {
        const size_t owner = static_cast<size_t>(split.subject);
        SubjectResult result;
        result.name = data.subjects[owner].name;
        if (!detector.Train(data, split, why)) {
            *why = result.name + ": " + *why;
            return false;
        }
        // Wraps one scoring call so that a refusal becomes score 0 and the run continues; false is
        // left for real failures, with the owner's name put before the reason. Refused() speaks of
        // the last failed call, so it is asked straight after it.
        auto score = [&](const Repetition& r, double* s) {
            if (detector.Score(data, r, s, why)) {
                return true;
            }
            *s = 0.0;
            if (detector.Refused()) {
                result.refused++;
                return true;
            }
            *why = result.name + ": " + *why;
            return false;
        };
        const std::vector<AdaptiveTest> sequence = AdaptiveSequence(data, owner);
        const auto& persistent = data.subjects[PersistentImpostor(data, owner)].repetitions;
        std::vector<double> scores(sequence.size(), 0.0);
        int letIn = 0;
        int tried = 0;
        for (size_t t = 0; t < sequence.size(); t++) {
            // The tries come before test 50 is scored, thus after tests 0 to 49. A sequence of 50
            // tests or fewer never gets here and leaves tried at 0.
            if (t == kPersistentAfter) {
                for (size_t k = 0; k < std::min(kPersistentTries, persistent.size()); k++) {
                    double s = 0.0;
                    if (!score(persistent[k], &s)) {
                        return false;
                    }
                    const bool in = s > ACCEPTANCE_THRESHOLD;
                    // Tested before letIn is raised, so the first accepted try is not counted as
                    // following itself. If tries 3 and 5 of 50 are accepted, 47 count as sent
                    // afterwards and 1 as accepted.
                    if (letIn > 0) {
                        out->afterFirstSent++;
                        out->afterFirstAccepted += in ? 1 : 0;
                    }
                    letIn += in ? 1 : 0;
                    tried++;
                }
            }
            if (!score(*sequence[t].repetition, &scores[t])) {
                return false;
            }
        }
        if (forger.server != nullptr && !TryForgeries(data, split, detector, forger, out, why)) {
            return false;
        }
        out->persistentSent += tried;
        out->persistentAccepted += letIn;
        // Strictly more than half: 25 of 50 does not count, 26 does, and no tries at all gives 0 >
        // 0, which is false.
        out->ownersLettingPersistentIn += 2 * letIn > tried ? 1 : 0;

        ManhattanDetector manhattan;
        AnchorDetector anchor;
        TrainBaselines(data, split.training, &manhattan, &anchor);
        // The earlier tests were scored too, because the detector had to see them, but their
        // scores are dropped here. For 9 tests the reported half starts at index 4 and holds 5.
        for (size_t t = sequence.size() / 2; t < sequence.size(); t++) {
            const bool genuine = sequence[t].owner;
            const std::vector<double> x = InputsOf(data, *sequence[t].repetition);
            (genuine ? result.genuine : result.impostors).push_back(scores[t]);
            (genuine ? result.manhattanGenuine : result.manhattanImpostors)
                .push_back(manhattan.Score(x));
            (genuine ? result.anchorGenuine : result.anchorImpostors).push_back(anchor.Score(x));
        }
        result.eer = EqualErrorRate(result.genuine, result.impostors);
        const ErrorRates at = RatesAt(result.genuine, result.impostors, ACCEPTANCE_THRESHOLD);
        result.frr = at.falseReject;
        result.far = at.falseAccept;
        result.manhattanEer = EqualErrorRate(result.manhattanGenuine, result.manhattanImpostors);
        result.anchorEer = EqualErrorRate(result.anchorGenuine, result.anchorImpostors);
        std::fprintf(stderr,
                     "[%zu/%zu] %s EER %.3f FRR@0.9 %.3f FAR@0.9 %.3f manhattan %.3f anchor %.3f "
                     "refused %d persistent %d/%d\n",
                     out->results.size() + 1, splits.size(), result.name.c_str(), result.eer,
                     result.frr, result.far, result.manhattanEer, result.anchorEer, result.refused,
                     letIn, tried);
        out->results.push_back(std::move(result));
    }
    return true;
}

} // namespace eval
