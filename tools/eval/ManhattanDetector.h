/*
 * The scaled-Manhattan detector, the reference the network is compared with.
 *
 * Trained on the owner's patterns only: per feature, the mean and the mean absolute deviation.
 * A test's score is minus the sum over features of |x - mean| / deviation, so a higher score
 * means closer to the owner.
 */
#pragma once

#include <vector>

namespace eval {

class ManhattanDetector {
public:
    // Each row holds the same number of features; rows must not be empty.
    void Train(const std::vector<std::vector<double>>& owner);
    double Score(const std::vector<double>& x) const;

private:
    std::vector<double> fMean;
    std::vector<double> fDeviation;
};

} // namespace eval
