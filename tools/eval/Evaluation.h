/*
 * Evaluation: runs a detector over an evaluation protocol and summarises its error rates.
 *
 * The scaled-Manhattan detector and the anchor (AnchorDetector) are always run beside the
 * detector under test, on the same training patterns. The owner's own test entries are scored
 * first, then the impostors'. An entry the detector refuses as not typed counts as not accepted
 * (a score of 0).
 */
#pragma once

#include "AnchorDetector.h"
#include "Detector.h"
#include "KeystrokeData.h"
#include "ManhattanDetector.h"
#include "SplitP50.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace eval {

struct SubjectResult {
    std::string name;
    std::vector<double> genuine;
    std::vector<double> impostors;
    std::vector<double> manhattanGenuine;
    std::vector<double> manhattanImpostors;
    double eer = 0.0;
    double frr = 0.0; // At the acceptance threshold.
    double far = 0.0;
    double manhattanEer = 0.0;
    std::vector<double> anchorGenuine;
    std::vector<double> anchorImpostors;
    double anchorEer = 0.0;
    int refused = 0;        // Test entries the detector refused as not typed.
    bool collapsed = false; // The network gave every test the same score.
};

struct Summary {
    double eer = 0.0;
    double frr = 0.0;
    double far = 0.0;
    double manhattanEer = 0.0;
    double anchorEer = 0.0;
    int subjects = 0;
    // Owners whose own test entries were refused more than half the time.
    int mostlyRefused = 0;
    int collapsed = 0;
    // The 95% interval of the mean EER, from resampling the subjects with replacement.
    double eerLow = 0.0;
    double eerHigh = 0.0;
};

// The network's inputs for an entry: its first 2n - 2 timing values, scaled.
std::vector<double> InputsOf(const KeystrokeData& data, const Repetition& r);

// Trains the two baselines on a split's training patterns: the scaled-Manhattan detector on
// the owner's, the anchor on all of them.
void TrainBaselines(const KeystrokeData& data, const std::vector<Pattern>& training,
                    ManhattanDetector* manhattan, AnchorDetector* anchor);

// Runs every split; progress goes to standard error. False with a reason when the detector
// fails.
bool RunSplits(const KeystrokeData& data, const std::vector<SubjectSplit>& splits,
               Detector& detector, std::vector<SubjectResult>* results, std::string* why);
bool RunP50(const KeystrokeData& data, Detector& detector, std::vector<SubjectResult>* results,
            std::string* why);

// The means over subjects, with the EER's interval from `resamples` resamplings drawn from
// `seed`.
Summary Summarise(const std::vector<SubjectResult>& results, int resamples = 2000,
                  uint64_t seed = 1);

// The 2.5% and 97.5% percentiles of the mean of `values` over `resamples` resamplings with
// replacement, drawn from `seed`; both are the mean itself for fewer than two values.
std::pair<double, double> MeanInterval(const std::vector<double>& values, int resamples,
                                       uint64_t seed);

// Writes an SVG with the score distributions (genuine and impostor, all subjects pooled) and
// the mean DET curve. False when the file cannot be written.
bool WritePlot(const std::string& path, const std::vector<SubjectResult>& results);

} // namespace eval
