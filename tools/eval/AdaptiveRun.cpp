#include "AdaptiveRun.h"

#include "AnchorDetector.h"
#include "DetectionMetrics.h"
#include "ManhattanDetector.h"
#include "SplitP50.h"

#include <ServiceProtocol.h>

#include <algorithm>
#include <cstdio>

namespace eval {

size_t PersistentImpostor(const KeystrokeData& data, size_t owner)
{
    return (owner + 2) % data.subjects.size();
}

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
        if ((r - kAdaptiveTraining + 1) % kOwnerEntriesPerUnseen != 0 || unseen.empty()) {
            continue;
        }
        const auto& reps = data.subjects[unseen[drawn % unseen.size()]].repetitions;
        const size_t at = drawn / unseen.size();
        drawn++;
        if (at < reps.size()) {
            sequence.push_back({&reps[at], false});
        }
    }
    return sequence;
}

bool RunAdaptive(const KeystrokeData& data, Detector& detector, AdaptiveOutcome* out,
                 std::string* why)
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
            if (t == kPersistentAfter) {
                for (size_t k = 0; k < std::min(kPersistentTries, persistent.size()); k++) {
                    double s = 0.0;
                    if (!score(persistent[k], &s)) {
                        return false;
                    }
                    const bool in = s > ACCEPTANCE_THRESHOLD;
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
        out->persistentSent += tried;
        out->persistentAccepted += letIn;
        out->ownersLettingPersistentIn += 2 * letIn > tried ? 1 : 0;

        ManhattanDetector manhattan;
        AnchorDetector anchor;
        TrainBaselines(data, split.training, &manhattan, &anchor);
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
