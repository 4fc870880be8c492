/*
 * Scores how much a feature row looks like the owner's by averaging two views, a scaled distance
 * to the owner's median and a logistic model. Train must come first: it sets the median and
 * spread, then the two distance levels that Score uses to bring the distance onto the model's
 * scale. The anonymous helpers do the robust statistics for both the final centre and the
 * leave-one-out ones.
 */
#include "AnchorDetector.h"

#include <algorithm>
#include <cmath>

namespace eval {

namespace {

constexpr double kMinSpread = 1e-3; // 0.1 ms in protocol units.
constexpr int kFolds = 5;

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Needs at least one row, whose length sets the number of features. A column of 1, 2, 4, 9 has
// median 3, deviations 2, 1, 1, 6 and so a spread of 1.5; the floor keeps a constant column from
// causing a division by zero.
void MedianSpread(const std::vector<const std::vector<double>*>& rows, std::vector<double>* median,
                  std::vector<double>* spread)
{
    const size_t n = rows.front()->size();
    median->assign(n, 0.0);
    spread->assign(n, kMinSpread);
    std::vector<double> column;
    for (size_t i = 0; i < n; i++) {
        column.clear();
        for (const auto* r : rows) {
            column.push_back((*r)[i]);
        }
        const double m = Median(column);
        for (double& v : column) {
            v = std::fabs(v - m);
        }
        (*median)[i] = m;
        (*spread)[i] = std::max(Median(column), kMinSpread);
    }
}

double Scaled(const std::vector<double>& median, const std::vector<double>& spread,
              const std::vector<double>& x)
{
    double sum = 0.0;
    for (size_t i = 0; i < median.size(); i++) {
        sum += std::fabs(x[i] - median[i]) / spread[i];
    }
    return sum;
}

} // namespace

double AnchorDetector::Distance(const std::vector<double>& x) const
{
    return Scaled(fMedian, fSpread, x);
}

void AnchorDetector::Train(const std::vector<std::vector<double>>& rows,
                           const std::vector<bool>& owner)
{
    const size_t n = rows.front().size();
    std::vector<const std::vector<double>*> owners;
    for (size_t r = 0; r < rows.size(); r++) {
        if (owner[r]) {
            owners.push_back(&rows[r]);
        }
    }
    // (a), with the owner's level from leave-one-out distances.
    MedianSpread(owners, &fMedian, &fSpread);
    // Each owner row is measured from the median of the others, because a row that helped to set
    // the centre would look closer than a new entry does.
    double own = 0.0;
    for (size_t j = 0; j < owners.size(); j++) {
        std::vector<const std::vector<double>*> others = owners;
        others.erase(others.begin() + static_cast<std::ptrdiff_t>(j));
        std::vector<double> m;
        std::vector<double> s;
        if (others.empty()) {
            m = fMedian;
            s = fSpread;
        } else {
            MedianSpread(others, &m, &s);
        }
        own += Scaled(m, s, *owners[j]);
    }
    // Distances are negated so that higher means more like the owner, as in Score.
    fDistanceOwner = -own / static_cast<double>(owners.size());
    double far = 0.0;
    int impostors = 0;
    for (size_t r = 0; r < rows.size(); r++) {
        if (!owner[r]) {
            far += Distance(rows[r]);
            impostors++;
        }
    }
    fDistanceImpostor = -far / std::max(impostors, 1);

    // (b), with 5-fold out-of-fold levels.
    std::vector<double> flat;
    for (const auto& row : rows) {
        flat.insert(flat.end(), row.begin(), row.end());
    }
    fModel = LogisticPart::Fit(static_cast<int>(n), flat.data(), owner, kFolds);
}

double AnchorDetector::Score(const std::vector<double>& x) const
{
    // With levels of -60 for impostors and -20 for the owner, a distance of 30 maps to 30 / 40 =
    // 0.75. The result is not clamped, and levels that coincide give 0.
    auto map = [](double v, double low, double high) {
        const double gap = high - low;
        return std::fabs(gap) > 1e-12 ? (v - low) / gap : 0.0;
    };
    const double a = map(-Distance(x), fDistanceImpostor, fDistanceOwner);
    const double b = fModel.Score(x.data());
    return 0.5 * a + 0.5 * b;
}

} // namespace eval
