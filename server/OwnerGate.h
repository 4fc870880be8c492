/*
 * OwnerGate: the verdict, which combines the network's output with the owner's own spread.
 *
 * The network has seen a few impostors at most and may extrapolate: a vector far from anything
 * it was trained on (every value three times the owner's, a third, shuffled, constant) can land
 * deep on the owner's side of its boundary. The gate scores a vector by its distance from the
 * owner's centre in units of the owner's spread (OwnerReference: median and median absolute
 * deviation). Both scores are mapped to the owner's own scale from the training patterns alone,
 * so that 1 is what a new entry of the owner's scores and 0 what an impostor's scores: the
 * distance by the owner's leave-one-out distances and the impostors' distances, the network's
 * logit by the held-out logits of networks trained on folds of the patterns. The verdict is a
 * weighted sum of the two, and the network's share is bounded (at most GateOptions::networkHigh),
 * so a vector far outside the owner's spread is refused whatever the network says. The sum is
 * mapped back to 0..1 so that 0.9 falls at the acceptance point.
 *
 * A fitted OwnerGate is immutable; its calls are const and safe from several threads. It keeps no
 * copy of the reference: the caller passes the one it was fitted with.
 */
#pragma once

#include "OwnerReference.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltrana {

struct GateOptions {
    // The distance's share of the verdict, 0 to 1; 0 switches the gate off (the verdict is
    // the network's output).
    double weight = 0.5;
    // The combined score, in owner units, at which the verdict is 0.9: chosen on the first 26
    // subjects of the public data set for one impostor attempt in ten let in with 25 + 25
    // entries (0.102), at the cost of refusing the owner a little less than one try in four
    // (0.232; at 0.81, 0.221 refused and 0.105 let in; at 0.83, 0.242 and 0.097).
    double accept = 0.82;
    // The network's mapped score is kept at or below this, so that it cannot outvote the
    // distance of a vector far outside the owner's spread.
    double networkHigh = 1.5;
    // A rule that refuses an entry whatever the scores say (0 switches it off), kept because it
    // refuses more forged vectors than it costs the owner. A typed entry has short holds and
    // longer pauses: an entry whose values differ among themselves less than `contrast` of what
    // the centre's do (all alike, or all scaled far down) is refused. Entries with an entry's
    // values reordered are the replay guard's (OwnerReference::CopyOf), not a rule of the gate.
    double contrast = 0.25;
    // The impostors' distance counts as at most this many times the owner's own: an impostor
    // who types nothing like the owner must not widen the gate to anything between them.
    double farthest = 3.0;
    // And as at least this many times: an impostor who types as near the owner's centre as the
    // owner does leaves the distance telling them apart by little, and a gap scaled from that
    // little would let the distance outvote the network. Chosen on the first 26 subjects of the
    // public data set (1 to 3 tried; 2 had the lowest equal-error rates over the three training
    // protocols).
    double nearest = 2.0;
    // The network's expected logits come from this many folds of the training patterns, each
    // network trained without one fold and scored on it; below 2 they come from the final
    // network's own training patterns.
    int folds = 2;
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

    // Fits the gate on owner.size() rows of `inputs` raw values (row r at values[r * inputs]),
    // with the reference fitted on them; the rows with owner[r] false are the impostors'. Empty
    // (IsEmpty()) when the reference is or the options switch it off.
    static OwnerGate Fit(const GateOptions& options, const OwnerReference& reference,
                         const double* values, const std::vector<bool>& owner,
                         const NetworkLevels& levels);

    // The verdict for one row of raw values, given the network's logit for it.
    double Verdict(const OwnerReference& reference, double networkLogit,
                   const double* values) const;
    // The combined score in owner units (the verdict is 0.9 at options().accept).
    double Combined(const OwnerReference& reference, double networkLogit,
                    const double* values) const;
    // Whether the rule refuses the row.
    bool RuledOut(const OwnerReference& reference, const double* values) const;

    // The network's logit on the owner's scale: 1 where the owner's new entries are expected,
    // 0 where the impostors' are (not bounded).
    double NetworkShare(double networkLogit) const
    {
        return 1.0 + (networkLogit - fOwnerLogit) / fLogitGap;
    }

    bool IsEmpty() const { return !fFitted; }
    const GateOptions& Options() const { return fOptions; }

    // The stored form, appended to `out`; ReadFrom() reads it back from `in` (at `*at`,
    // which it moves past what it read); ReadFrom() is false for a damaged or invalid form.
    void AppendTo(std::vector<uint8_t>* out) const;
    static bool ReadFrom(const std::vector<uint8_t>& in, size_t* at, OwnerGate* out);

private:
    GateOptions fOptions;
    bool fFitted = false;
    double fDistanceGap = 1.0; // From the owner's distance to the impostors'; positive.
    double fOwnerLogit = 1.0;  // The network's expected logit for the owner.
    double fLogitGap = 1.0;    // From the impostors' expected logit to it; positive.
};

} // namespace veltrana
