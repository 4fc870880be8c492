/*
 * AnchorDetector: the strongest simple method we know, the second baseline beside the
 * scaled-Manhattan detector.
 *
 * Per owner, two scores fused with weight 0.5 each:
 *   (a) the scaled-Manhattan distance to the per-feature median of the owner's rows, in units
 *       of their median absolute deviation (floored at 0.1 ms);
 *   (b) an L2-regularised logistic regression (C = 1, classes balanced) on the training rows
 *       plus one hard negative per impostor row (pulled 75% toward the owner's mean), on the
 *       inputs sign(x) log(1 + |x| / 0.3) standardised on the training rows.
 * Each score is mapped to 0 at the impostors' mean training score and 1 at the owner's:
 * leave-one-out for (a), 5-fold out of fold for (b).
 */
#pragma once

#include "LogisticPart.h"

#include <vector>

namespace eval {

class AnchorDetector {
public:
    // rows[r] holds the features of training row r; owner[r] says whose it is. There must be
    // at least one row of each kind.
    void Train(const std::vector<std::vector<double>>& rows, const std::vector<bool>& owner);
    double Score(const std::vector<double>& x) const;

private:
    double Distance(const std::vector<double>& x) const;

    std::vector<double> fMedian;
    std::vector<double> fSpread;
    LogisticPart fModel;
    double fDistanceOwner = 0.0;
    double fDistanceImpostor = 1.0;
};

} // namespace eval
