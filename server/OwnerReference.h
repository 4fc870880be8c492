/*
 * OwnerReference: what the verdict knows of the owner's own typing, and the entries a test is
 * compared with to tell a typed entry from a copy.
 *
 * The centre is the per-value median of the owner's entries and the spread their median absolute
 * deviation (floored at kMinSpread, 0.1 ms), both robust to the odd entry typed after a pause.
 * A person new to a word types it faster and faster: where the owner's entries, in the order
 * given, show it, the centre is a weighted median that counts the latest entries most (each
 * entry's weight halves every kCentreHalfLife entries back). Which centre is chosen by how well
 * each foretold the enrolment's own later entries: every entry of the second half against the
 * centre of the entries before it; the weighted one only where it lies nearer them. Entries in no
 * order, or typed alike from the first, keep the plain median.
 * A distance is the mean over values of the difference in units of that spread. A person's tempo
 * drifts from one day to the next, every value together, and the centre follows the fastest
 * entries of an enrolment: a row typed slower than the centre is measured sped up, by a factor
 * up to kTempo, as far as brings it nearest the centre (the factor is a weighted median of the
 * value ratios, so the distance is exact); a row typed faster is measured as it is. The reference
 * keeps, for each owner entry, its leave-one-out distance (to the centre and spread of the other
 * owner entries) and its distance to the nearest other owner entry: how far a new entry of the
 * owner's typically lands from the centre and from the entries already seen. It also keeps the
 * per-value mean of the owner's entries and their leave-one-out distance to it (in the same
 * units, each value counting at most kMeanCap spreads): the mean is what a forger who averages
 * the stored entries sends. One entry typed after a long pause moves the mean so far in that
 * value that every typed entry lies about as far from it there; uncapped, that one value would
 * outweigh all the others, and the owner's typing would pass for the average or the average for
 * the owner's typing.
 *
 * Typed entries never come as close to each other, or to the centre, as the owner's own ever
 * do; what comes closer was made from them. The limits of a copy are set per owner in those
 * units: an entry nearer a stored entry than kCopyShare of the owner's mean nearest distance is a
 * copy, and so is one that comes nearer than kScaledShare of it once every value is scaled by
 * one factor in [kLeastScale, kMostScale] (the timings replayed at another speed); an entry
 * nearer the owner's mean than kMeanShare of the owner's mean leave-one-out distance to it
 * imitates the owner's statistics. An entry already tested is one of many, and the nearest of many
 * lies nearer than the nearest of a few: a copy of one is an entry nearer it than kTestedShare of
 * the owner's mean nearest distance.
 *
 * A copy with its values reordered (reversed, shuffled) is near no entry value by value, but its
 * values, sorted, are those of the entry it came from. The reference also keeps the owner
 * entries' sorted forms measured the same way: per rank, the median absolute deviation of the
 * rank's value (floored at kMinSpread), and the owner's mean distance, in those units, from an
 * entry's sorted form to the nearest other one's. An entry whose sorted form lies nearer a stored
 * entry's than kSortedShare of that distance (kSortedTestedShare for an entry already tested) is
 * a reordered copy. Sorting loses the order, so typed entries come nearer each other sorted than
 * as typed; the limits are shares of the sorted distance for that reason.
 *
 * The entries are every training row (the owner's and the impostors'), as raw protocol values.
 * They are part of the network's stored form, so that the replay memory's training patterns can
 * never be lost apart from the network they belong to.
 *
 * A fitted reference is immutable; its calls are const and safe from several threads.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltrana {

class OwnerReference {
public:
    // The smallest spread, in protocol units (100 ms): 0.1 ms.
    static constexpr double kMinSpread = 1e-3;
    // Chosen on the first 26 subjects of the public data set, as a trade-off between the copies
    // and imitations let in and the owner's own later entries refused (see the README).
    static constexpr double kCopyShare = 0.5;
    static constexpr double kScaledShare = 0.35;
    static constexpr double kTestedShare = 0.2;
    static constexpr double kMeanShare = 0.65;
    static constexpr double kSortedShare = 0.3;
    static constexpr double kSortedTestedShare = 0.15;
    // With fewer owner entries the leave-one-out distances say too little for limits, and only
    // exact repeats are refused (the limits were measured with 10 and 25 entries).
    static constexpr int kMinForLimits = 10;
    static constexpr double kLeastScale = 0.8;
    static constexpr double kMostScale = 1.25;
    static constexpr double kLeastTestedScale = 0.25;
    static constexpr double kMostTestedScale = 4.0;
    // The half-life, in entries, of an entry's weight in a centre that follows the owner's
    // latest entries. Chosen on the first 26 subjects of the public data set (2, 2.5, 3 and 4
    // tried; 3 had the lowest equal-error rate over the three training protocols); a shorter one
    // leans on too few entries.
    static constexpr double kCentreHalfLife = 3.0;
    // How far a slow row may be sped up when its distance from the centre is measured. Chosen on
    // the first 26 subjects of the public data set: 1.05 to 1.35 either way, and up to 1.3 one
    // way or the other, tried; speeding up only, by 1.1 to 1.2, had the lowest equal-error rates
    // over the three training protocols, and 1.1 lets in the fewest impostor entries moved
    // halfway to the owner's mean. A row may not be slowed down: that cost in every protocol.
    static constexpr double kTempo = 1.1;
    // In a distance from the owner's mean, a value counts at most this many spreads. Chosen as
    // the largest of 3, 10, 25, 50 and 100 that, with one entry of 10 or 25 typed after a 2 to
    // 26 s pause, still refuses the mean with noise at 0.3 of each value's deviation and lets
    // the owner's typing pass; on the first 26 subjects of the public data set it costs 8 to 15
    // more of the 260 impostor entries moved halfway to the owner's mean let in.
    static constexpr double kMeanCap = 10.0;

    OwnerReference() = default;

    // Fits the reference on owner.size() rows of `inputs` raw values (row r at
    // values[r * inputs]); the rows with owner[r] true are the owner's. Every row is kept as an
    // entry. Empty when there is no owner row. The owner rows are taken to be in the order they
    // were typed; `halfLife` at 0 keeps the plain median.
    static OwnerReference Fit(int inputs, const double* values, const std::vector<bool>& owner,
                              double halfLife = kCentreHalfLife);

    bool IsEmpty() const { return fCentre.empty(); }
    int Inputs() const { return static_cast<int>(fCentre.size()); }

    // The scaled distance of a row from the centre, a slow row sped up by up to kTempo.
    double Distance(const double* values) const;
    // The factor, 1 / kTempo to 1, by which Distance() speeds the row up (1 for a row not slower
    // than the centre, and for an empty reference).
    double Pace(const double* values) const;
    // The distance with the row sped up or slowed down, by up to kTempo, as brings it nearest: a
    // measure that favours neither a slow row nor a fast one, for telling whether an entry is
    // surely the owner's.
    double DistanceAtEitherTempo(const double* values) const;
    // The scaled distance between two rows.
    double Between(const double* a, const double* b) const;
    // The smallest scaled distance between `values` times some factor in [kLeastScale,
    // kMostScale] and `entry`.
    double BetweenScaled(const double* values, const double* entry) const;
    // The same with the factor in [least, most].
    double BetweenScaled(const double* values, const double* entry, double least,
                         double most) const;

    // The owner's mean leave-one-out distance to the centre, and mean distance to the nearest
    // other owner entry (0 below kMinForLimits entries, as MeanDistance()).
    double OwnerDistance() const { return fOwnerDistance; }
    double NearestDistance() const { return fNearestDistance; }
    // Below these a row is a copy of an entry, or imitates the centre.
    double CopyLimit() const { return kCopyShare * fNearestDistance; }
    double ScaledLimit() const { return kScaledShare * fNearestDistance; }
    double MeanLimit() const { return kMeanShare * fMeanDistance; }
    // The scaled distance of a row from the owner entries' per-value mean (values capped at
    // kMeanCap).
    double DistanceToMean(const double* values) const;
    double MeanDistance() const { return fMeanDistance; }
    double TestedLimit() const { return kTestedShare * fNearestDistance; }

    // The row's values in ascending order, into `sorted` (Inputs() values).
    static void SortedForm(const double* values, int inputs, double* sorted);
    // The scaled distance between two sorted forms, in units of the owner's per-rank spread.
    double BetweenSorted(const double* a, const double* b) const;
    // The owner's mean distance from an entry's sorted form to the nearest other one's (0 below
    // kMinForLimits entries), and the limits below which a sorted form is a reordered copy of a
    // stored entry's or of a tested one's.
    double SortedNearestDistance() const { return fSortedNearest; }
    double SortedLimit() const { return kSortedShare * fSortedNearest; }
    double SortedTestedLimit() const { return kSortedTestedShare * fSortedNearest; }
    const std::vector<double>& SortedSpread() const { return fSortedSpread; }
    // Whether `sorted` (a sorted form) lies within SortedTestedLimit() of any of `count` sorted
    // forms held by column: value i of form k is columns[i * stride + k], a whole number of
    // 1 / `perUnit` of a protocol unit. The ranks of least spread are summed first, for a block
    // of forms at once, and a sum stops once it reaches the limit.
    bool NearSortedTested(const double* sorted, const int32_t* columns, size_t stride, size_t count,
                          double perUnit) const;

    enum class Copy { kNone, kOfEntry, kReorderedEntry, kOfMean };
    // Whether the row is a copy of a stored entry (scaled or not, or reordered) or of the owner's
    // mean.
    Copy CopyOf(const double* values) const;
    // Whether the row is a copy of `other`, an entry already tested (a row of Inputs() values),
    // scaled or not.
    bool IsCopyOf(const double* values, const double* other) const;

    // The same reference measured from another centre (Inputs() values); the spread, the
    // distances and the entries stay.
    OwnerReference WithCentre(std::vector<double> centre) const;

    const std::vector<double>& Centre() const { return fCentre; }
    const std::vector<double>& Spread() const { return fSpread; }
    const std::vector<double>& Mean() const { return fMean; }
    // The stored entries, row after row.
    const std::vector<double>& Entries() const { return fEntries; }
    int EntryCount() const
    {
        return IsEmpty() ? 0 : static_cast<int>(fEntries.size() / fCentre.size());
    }

    // The stored form, appended to `out`; ReadFrom() reads it back from `in` (at `*at`, which it
    // moves past what it read), false for a damaged or invalid form.
    void AppendTo(std::vector<uint8_t>* out) const;
    static bool ReadFrom(const std::vector<uint8_t>& in, size_t* at, int inputs,
                         OwnerReference* out);

private:
    friend class CopyProbe;

    // The sum over values behind BetweenScaled(), or some value at least `bound` once it is
    // reached.
    double ScaledSum(const double* values, const double* entry, double least, double most,
                     double bound) const;
    // Fills fSortedEntries from fEntries.
    void SortEntries();

    std::vector<double> fCentre;
    std::vector<double> fSpread; // Always at least kMinSpread and finite.
    double fOwnerDistance = 0.0;
    double fNearestDistance = 0.0;
    std::vector<double> fEntries;
    std::vector<double> fMean;         // The owner entries' per-value mean.
    double fMeanDistance = 0.0;        // Their mean leave-one-out distance to it.
    std::vector<double> fSortedSpread; // Per rank of the sorted forms; at least kMinSpread.
    double fSortedNearest = 0.0;
    std::vector<double> fSortedEntries; // The entries' sorted forms, row after row; not stored.
};

} // namespace veltrana
