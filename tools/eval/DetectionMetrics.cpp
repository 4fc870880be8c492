/*
 * Turns two lists of scores into error rates at one threshold, along a curve of thresholds, and at
 * the point where both rates meet. EqualErrorRate walks the curve that TradeOffCurve builds by
 * calling RatesAt once per threshold.
 */
#include "DetectionMetrics.h"

#include <algorithm>
#include <limits>

namespace eval {

ErrorRates RatesAt(const std::vector<double>& genuine, const std::vector<double>& impostors,
                   double threshold)
{
    ErrorRates r;
    // An empty list leaves its rate at 0 and avoids dividing by zero.
    if (!genuine.empty()) {
        r.falseReject =
            static_cast<double>(std::count_if(genuine.begin(), genuine.end(),
                                              [threshold](double s) { return !(s > threshold); })) /
            static_cast<double>(genuine.size());
    }
    if (!impostors.empty()) {
        r.falseAccept =
            static_cast<double>(std::count_if(impostors.begin(), impostors.end(),
                                              [threshold](double s) { return s > threshold; })) /
            static_cast<double>(impostors.size());
    }
    return r;
}

std::vector<ErrorRates> TradeOffCurve(const std::vector<double>& genuine,
                                      const std::vector<double>& impostors)
{
    std::vector<double> thresholds(genuine);
    thresholds.insert(thresholds.end(), impostors.begin(), impostors.end());
    // No finite score is at or below minus infinity, so the curve starts with everything accepted.
    thresholds.push_back(-std::numeric_limits<double>::infinity());
    std::sort(thresholds.begin(), thresholds.end());
    thresholds.erase(std::unique(thresholds.begin(), thresholds.end()), thresholds.end());
    std::vector<ErrorRates> curve;
    curve.reserve(thresholds.size());
    for (double t : thresholds) {
        curve.push_back(RatesAt(genuine, impostors, t));
    }
    return curve;
}

double EqualErrorRate(const std::vector<double>& genuine, const std::vector<double>& impostors)
{
    std::vector<ErrorRates> curve = TradeOffCurve(genuine, impostors);
    // Along ascending thresholds false rejects rise and false accepts fall.
    for (size_t i = 0; i < curve.size(); i++) {
        double d = curve[i].falseReject - curve[i].falseAccept;
        if (d < 0.0) {
            continue;
        }
        // The first point has no left neighbour to interpolate from, and an exact crossing needs
        // none.
        if (d == 0.0 || i == 0) {
            return 0.5 * (curve[i].falseReject + curve[i].falseAccept);
        }
        const ErrorRates& a = curve[i - 1];
        const ErrorRates& b = curve[i];
        double da = a.falseReject - a.falseAccept; // Negative.
        // For genuine 2, 5 and impostors 1, 2, 3, the difference goes from -2/3 at threshold 1 to
        // 1/6 at threshold 2. So s is 0.8, and the rate is 0.8 * 0.5 = 0.4.
        double s = -da / (d - da);
        return a.falseReject + s * (b.falseReject - a.falseReject);
    }
    return 0.5 * (curve.back().falseReject + curve.back().falseAccept);
}

} // namespace eval
