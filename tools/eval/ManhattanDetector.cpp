/*
 * Keeps two parallel vectors, indexed by feature: Train() replaces both and Score() only reads
 * them. Train() must run first, because with empty vectors Score() sums nothing and returns zero
 * for every input.
 */
#include "ManhattanDetector.h"

#include <algorithm>
#include <cmath>

namespace eval {

void ManhattanDetector::Train(const std::vector<std::vector<double>>& owner)
{
    const size_t n = owner.front().size();
    fMean.assign(n, 0.0);
    fDeviation.assign(n, 0.0);
    for (const auto& row : owner) {
        for (size_t i = 0; i < n; i++) {
            fMean[i] += row[i];
        }
    }
    for (double& m : fMean) {
        m /= static_cast<double>(owner.size());
    }
    // A second pass is needed because deviations are taken from the finished mean: values 1 and 3
    // give mean 2 and deviation 1, so a test value of 4 adds 2 to the sum.
    for (const auto& row : owner) {
        for (size_t i = 0; i < n; i++) {
            fDeviation[i] += std::fabs(row[i] - fMean[i]);
        }
    }
    for (double& d : fDeviation) {
        // A feature that never varied still counts, at a small spread.
        d = std::max(d / static_cast<double>(owner.size()), 1e-9);
    }
}

double ManhattanDetector::Score(const std::vector<double>& x) const
{
    double sum = 0.0;
    for (size_t i = 0; i < fMean.size(); i++) {
        sum += std::fabs(x[i] - fMean[i]) / fDeviation[i];
    }
    return -sum;
}

} // namespace eval
