/*
 * ForgeryProbe: a detector that also tries forgeries against each owner's trained network.
 *
 * It passes every call on to the detector it wraps. When the next owner's training starts,
 * and when Finish() is called after the last owner, it first scores the forgeries made from
 * the previous owner's patterns (MakeForgeries) while that owner's network is still the one
 * trained. A forgery is accepted when its score is above the acceptance threshold; a forgery
 * the detector refuses counts as not accepted.
 */
#pragma once

#include "Detector.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace eval {

class ForgeryProbe : public Detector {
public:
    // `inner` (not owned) must outlive the probe.
    ForgeryProbe(Detector* inner, uint64_t seed) : fInner(inner), fSeed(seed) {}

    bool Train(const KeystrokeData& data, const SubjectSplit& split, std::string* why) override;
    bool Score(const KeystrokeData& data, const Repetition& test, double* score,
               std::string* why) override;
    bool Refused() const override { return fInner->Refused(); }

    // Scores the last owner's forgeries; false with a reason when the detector fails.
    bool Finish(std::string* why);

    struct Tally {
        int sent = 0;
        int accepted = 0;
        int refused = 0;
    };
    Tally Total() const;
    const std::map<std::string, Tally>& ByKind() const { return fByKind; }

private:
    Detector* fInner;
    uint64_t fSeed;
    const KeystrokeData* fData = nullptr;
    std::optional<SubjectSplit> fPending;
    std::map<std::string, Tally> fByKind;
};

} // namespace eval
