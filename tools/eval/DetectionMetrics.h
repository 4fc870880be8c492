/*
 * Error rates of a detector from its scores on genuine and impostor tests.
 *
 * A higher score means "more like the owner"; a test is accepted when its score is above the
 * threshold, strictly, as the application accepts an output above 0.9.
 */
#pragma once

#include <vector>

namespace eval {

struct ErrorRates {
    double falseReject = 0.0; // Genuine tests with a score at or below the threshold.
    double falseAccept = 0.0; // Impostor tests with a score above the threshold.
};

ErrorRates RatesAt(const std::vector<double>& genuine, const std::vector<double>& impostors,
                   double threshold);

// The equal-error rate: where the false-reject and false-accept curves cross, interpolated
// linearly between the two neighbouring thresholds.
double EqualErrorRate(const std::vector<double>& genuine, const std::vector<double>& impostors);

// The detection-error trade-off curve: one (false accept, false reject) point per distinct
// score, thresholds ascending.
std::vector<ErrorRates> TradeOffCurve(const std::vector<double>& genuine,
                                      const std::vector<double>& impostors);

} // namespace eval
