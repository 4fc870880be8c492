// OwnerGate: the owner's own spread, fitted on the owner's training patterns, and the verdict
// that combines it with the network's output.
//
// The network has seen a few impostors at most and may extrapolate: a vector far from anything
// it was trained on (every value three times the owner's, a third, shuffled, constant) can land
// deep on the owner's side of its boundary. The gate is a scaled-Manhattan detector: the mean of
// the owner's patterns and their mean absolute deviation per value, and the distance of a vector
// as the mean over values of its deviation in units of that spread. Both scores are mapped to
// the owner's own scale from the training patterns alone, so that 1 is what a new entry of the
// owner's scores and 0 what an impostor's scores: the distance by the owner's leave-one-out
// distances (each owner pattern against the other owner patterns) and the impostors' distances,
// the network's logit by the held-out logits of networks trained on folds of the patterns. The
// verdict is a weighted sum of the two, and the network's share is bounded (at most
// GateOptions::networkHigh), so a vector whose mapped distance is below
// (accept - (1 - weight) * networkHigh) / weight is refused whatever the network says: with the
// defaults, anything as far from the owner's mean as the impostors are, where the impostors
// count as at most three times as far as the owner's own entries. Three rules catch what an
// average distance can miss, because the owner's first entries vary widely: an entry with many
// values far outside the owner's spread (values out of place), an entry whose holds lie far
// from the owner's or stray both ways (pauses and holds moved about), and an entry whose values
// hardly differ among themselves (all alike) are put just below the acceptance point. The sum is
// mapped back to 0..1 so that 0.9 falls at the acceptance point.
//
// A fitted OwnerGate is immutable; its calls are const and safe from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltrana {

struct GateOptions {
    // The distance's share of the verdict, 0 to 1; 0 switches the gate off (the verdict is
    // the network's output).
    double weight = 0.5;
    // The combined score, in owner units, at which the verdict is 0.9. Above 0.5 the gate errs
    // toward refusing: a refused owner types again, an accepted impostor is in.
    double accept = 0.69;
    // The network's mapped score is kept at or below this, so that it cannot outvote the
    // distance of a vector far outside the owner's spread.
    double networkHigh = 1.5;
    // A value more than `outlier` times the owner's spread from the owner's mean is an
    // outlier; an entry with more than outlierShare of its values outliers is refused whatever
    // the other scores say (an entry of the owner's has a few at most, a vector with the
    // values out of place or all alike has many). A share of 0 switches the rule off.
    double outlier = 4.0;
    double outlierShare = 0.25;
    // Two rules on the hold times (the values at index 0 and the odd indices), each refusing
    // whatever the other scores say. The owner's holds vary far less than the pauses between
    // keys, so a pause moved into a hold, or a hold into a pause's place, lands far from them:
    // an entry with a hold more than holdHigh of the owner's spreads from the owner's mean is
    // refused. And an owner who types faster or slower moves the holds one way, while holds
    // swapped among themselves move them both ways: an entry with a hold more than holdMixed
    // spreads longer than the owner's and another more than holdMixed spreads shorter is
    // refused. 0 switches a rule off.
    double holdHigh = 10.0;
    double holdMixed = 5.0;
    // An entry whose values differ among themselves less than this share of what the owner's
    // mean entry's do (the mean absolute deviation across the values of the entry) is refused
    // whatever the other scores say: a typed entry has short holds and longer pauses, a vector
    // with all values alike has neither. 0 switches the rule off.
    double contrast = 0.25;
    // How fast the verdict rises around the acceptance point, per owner unit.
    double slope = 4.0;
    // The impostors' distance counts as at most this many times the owner's own: an impostor
    // who types nothing like the owner must not widen the gate to anything between them.
    double farthest = 3.0;
    // Compression of the values before the distance (as in the input transform; 0 for none).
    double compression = 0.0;
    // The network's expected logits come from this many folds of the training patterns, each
    // network trained without one fold and scored on it; below 2 they come from the final
    // network's own training patterns.
    int folds = 5;
};

class OwnerGate {
public:
    // The network's mapped score is kept at or above this (and at or below
    // GateOptions::networkHigh).
    static constexpr double kNetworkLow = -1.0;

    OwnerGate() = default;

    // What the network is expected to answer, as the net input of its output unit (its logit),
    // for a new entry of the owner's and for a new impostor's entry.
    struct NetworkLevels {
        double owner = 1.0;
        double impostor = 0.0;
    };

    // Fits the gate on owner.size() rows of `inputs` raw values (row r at values[r * inputs]);
    // the rows with owner[r] true are the owner's, the others the impostors'. Empty (IsEmpty())
    // when there is no owner row or the options switch it off.
    static OwnerGate Fit(const GateOptions& options, int inputs, const double* values,
                         const std::vector<bool>& owner, const NetworkLevels& levels);

    // The verdict for one row of raw values, given the network's logit for it.
    double Verdict(double networkLogit, const double* values) const;
    // The scaled distance of one row of raw values from the owner's mean.
    double Distance(const double* values) const;
    // How many values of the row are outliers.
    int Outliers(const double* values) const;
    // How far the row's holds reach from the owner's mean holds, in the owner's spreads: the
    // farthest above (longer) and the farthest below (shorter), each 0 when none is.
    struct HoldReach {
        double longer = 0.0;
        double shorter = 0.0;
    };
    HoldReach ReachOfHolds(const double* values) const;
    // How much the row's values differ among themselves, as a share of how much the owner's
    // mean row's do (1 when the owner's do not).
    double Contrast(const double* values) const;

    bool IsEmpty() const { return fMean.empty(); }
    const GateOptions& options() const { return fOptions; }

    // The owner's reference the distance is measured from, in the gate's units: the centre and
    // the spread of every value, and how far the owner's own new entries typically lie.
    const std::vector<double>& Centre() const { return fMean; }
    const std::vector<double>& Spreads() const { return fSpread; }
    double OwnerDistance() const { return fOwnerDistance; }
    // A raw value in the gate's units.
    double Measured(double value) const { return Compress(value); }
    // The network's logit on the owner's scale: 1 where the owner's new entries are expected,
    // 0 where the impostors' are (not bounded).
    double NetworkShare(double networkLogit) const;
    // The same gate measured from another centre (Centre().size() values, in the gate's units).
    OwnerGate WithCentre(std::vector<double> centre) const;

    // The stored form, appended to `out`; ReadFrom() reads it back from `in` (at `*at`,
    // which it moves past what it read); ReadFrom() is false for a damaged or invalid form.
    // A form stored before the rules on holds (withHoldRules false) is read with them off.
    void AppendTo(std::vector<uint8_t>* out) const;
    static bool ReadFrom(const std::vector<uint8_t>& in, size_t* at, int inputs, bool withHoldRules,
                         OwnerGate* out);

private:
    double Compress(double x) const;

    GateOptions fOptions;
    std::vector<double> fMean;
    std::vector<double> fSpread; // Always positive and finite.
    double fOwnerDistance = 0.0; // Mean leave-one-out distance of the owner's patterns.
    double fDistanceGap = 1.0;   // From there to the impostors' mean distance; positive.
    double fOwnerLogit = 1.0;    // The network's expected logit for the owner.
    double fLogitGap = 1.0;      // From the impostors' expected logit to it; positive.
};

} // namespace veltrana
