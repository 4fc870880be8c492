/*
 * InProcessDetector: the server's own training code, run in this process without sockets.
 *
 * Used to iterate quickly on the network's training choices. It builds the same Lesson the
 * server's request decoder builds from a training request and trains it with the server's
 * options; Tune() overrides single options by name for experiments. Test vectors meet the
 * server's checks of what no person typed, its replay memory (kept in memory only) included.
 */
#pragma once

#include "Detector.h"

#include <Network.h>
#include <ReplayGuard.h>

#include <memory>

namespace eval {

class InProcessDetector : public Detector {
public:
    explicit InProcessDetector(uint64_t seed) : fSeed(seed) {}

    // Overrides one training option by name (see the list beside Tune()); false for an
    // unknown name. Later overrides of the same option win.
    bool Tune(const std::string& name, double value);

    bool Train(const KeystrokeData& data, const SubjectSplit& split, std::string* why) override;
    bool Score(const KeystrokeData& data, const Repetition& test, double* score,
               std::string* why) override;
    // True when the last Score() met a vector the server refuses as not typed.
    bool Refused() const override { return fRefused; }

    // Sum of the training epochs and count of trainings that met the tolerance.
    long TotalEpochs() const { return fEpochs; }
    int MetTolerance() const { return fMet; }
    int Trainings() const { return fTrainings; }

private:
    uint64_t fSeed;
    // The overrides in the order given: each sets one option to its value.
    std::vector<std::pair<void (*)(veltrana::TrainingOptions&, double), double>> fTuning;
    veltrana::Network fNetwork;
    std::unique_ptr<veltrana::ReplayGuard> fGuard;
    bool fRefused = false;
    long fEpochs = 0;
    int fMet = 0;
    int fTrainings = 0;
};

} // namespace eval
