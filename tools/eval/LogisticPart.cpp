/*
 * Fits a regularised logistic regression and rescales its output. Fit() gathers the statistics of
 * the compressed rows, builds the standardised rows and the pulled negatives, fits the kept
 * weights on all of them, and then refits per fold just to find the two levels that Score() maps
 * from. Inputs() serves both fitting and scoring, so the statistics must be final before its first
 * use. FitWeights() repeats Newton steps, each solved by Solve().
 */
#include "LogisticPart.h"

#include <algorithm>
#include <cmath>

namespace eval {

namespace {

constexpr double kCompression = 0.3;
constexpr double kC = 1.0;
constexpr int kIterations = 30;
// Below this gap between the two levels the score's scale comes from this gap instead.
constexpr double kMinGap = 0.5;

// Solves a x = b for a symmetric positive definite a (n x n, row-major); a and b are overwritten,
// b with the solution.
void Solve(std::vector<double>& a, std::vector<double>& b, size_t n)
{
    // Cholesky factorisation: the lower triangle of a becomes L with a = L L^T. The floor of 1e-12
    // keeps rounding from putting zero or a negative number under the root.
    for (size_t k = 0; k < n; k++) {
        a[k * n + k] = std::sqrt(std::max(a[k * n + k], 1e-12));
        for (size_t i = k + 1; i < n; i++) {
            a[i * n + k] /= a[k * n + k];
        }
        for (size_t j = k + 1; j < n; j++) {
            for (size_t i = j; i < n; i++) {
                a[i * n + j] -= a[i * n + k] * a[j * n + k];
            }
        }
    }
    for (size_t i = 0; i < n; i++) {
        for (size_t k = 0; k < i; k++) {
            b[i] -= a[i * n + k] * b[k];
        }
        b[i] /= a[i * n + i];
    }
    // Solves L^T x = y, where y is what the forward pass above left in b. The test i-- > 0 lets
    // the unsigned i take the value 0 and still end the loop.
    for (size_t i = n; i-- > 0;) {
        for (size_t k = i + 1; k < n; k++) {
            b[i] -= a[k * n + i] * b[k];
        }
        b[i] /= a[i * n + i];
    }
}

double Dot(const std::vector<double>& w, const double* z, size_t d)
{
    double s = w[d];
    for (size_t i = 0; i < d; i++) {
        s += w[i] * z[i];
    }
    return s;
}

// The weights (d + 1, bias last) minimising 0.5 |w|^2 + C sum_r c_r logloss_r over the rows
// `use` of z (d values each), with c_r = n / (2 n_class); the bias is not penalised.
std::vector<double> FitWeights(const std::vector<double>& z, const std::vector<bool>& label,
                               const std::vector<int>& use, size_t d)
{
    double counts[2] = {0, 0};
    for (int r : use) {
        counts[label[r] ? 1 : 0]++;
    }
    const size_t m = d + 1;
    std::vector<double> w(m, 0.0);
    std::vector<double> h(m * m);
    std::vector<double> g(m);
    const double n = static_cast<double>(use.size());
    for (int iteration = 0; iteration < kIterations; iteration++) {
        std::fill(h.begin(), h.end(), 0.0);
        // The penalty adds w to the gradient and 1 to the diagonal. The bias has none, but its
        // 1e-8 keeps h positive definite when p is close to 0 or 1 on every row.
        for (size_t j = 0; j < d; j++) {
            g[j] = w[j];
            h[j * m + j] = 1.0;
        }
        g[d] = 0.0;
        h[d * m + d] = 1e-8;
        for (int r : use) {
            const double* x = z.data() + static_cast<size_t>(r) * d;
            // With 10 owner rows and 40 others, c is 50 / 20 = 2.5 for the owner's and 50 / 80 =
            // 0.625 for the rest, so each class weighs 25 in total.
            const double c = kC * n / (2.0 * counts[label[r] ? 1 : 0]);
            const double p = 1.0 / (1.0 + std::exp(-Dot(w, x, d)));
            const double e = c * (p - (label[r] ? 1.0 : 0.0));
            const double v = c * p * (1.0 - p);
            for (size_t j = 0; j < m; j++) {
                const double xj = j < d ? x[j] : 1.0;
                g[j] += e * xj;
                double* row = h.data() + j * m;
                const double vx = v * xj;
                for (size_t k = 0; k < d && k <= j; k++) {
                    row[k] += vx * x[k];
                }
                if (j == d) {
                    row[d] += vx;
                }
            }
        }
        for (size_t j = 0; j < m; j++) {
            for (size_t k = 0; k < j; k++) {
                h[k * m + j] = h[j * m + k];
            }
        }
        double largest = 0.0;
        for (double x : g) {
            largest = std::max(largest, std::fabs(x));
        }
        if (!(largest > 1e-8)) {
            break;
        }
        Solve(h, g, m);
        for (size_t j = 0; j < m; j++) {
            w[j] -= g[j];
        }
    }
    return w;
}

} // namespace

void LogisticPart::Inputs(const double* values, double* z) const
{
    for (size_t i = 0; i < fMean.size(); i++) {
        // Must match the compression in Fit(), since the means and deviations were taken on values
        // compressed that way. A value of -3 becomes -ln(11), about -2.4.
        const double c = std::copysign(std::log1p(std::fabs(values[i]) / kCompression), values[i]);
        z[i] = (c - fMean[i]) / fDeviation[i];
    }
}

double LogisticPart::Raw(const double* z) const
{
    return Dot(fWeights, z, fMean.size());
}

LogisticPart LogisticPart::Fit(int inputs, const double* values, const std::vector<bool>& owner,
                               int folds)
{
    LogisticPart part;
    const int rows = static_cast<int>(owner.size());
    const size_t d = static_cast<size_t>(inputs);
    int owners = 0;
    std::vector<double> ownerMean(d, 0.0);
    for (int r = 0; r < rows; r++) {
        if (owner[r]) {
            owners++;
            for (size_t i = 0; i < d; i++) {
                ownerMean[i] += values[static_cast<size_t>(r) * d + i];
            }
        }
    }
    // Returns a part without weights, for which IsEmpty() is true. Score() must not be called on
    // it, as Dot() would read a bias that does not exist.
    if (inputs <= 0 || owners == 0 || owners == rows) {
        return part;
    }
    for (double& m : ownerMean) {
        m /= owners;
    }
    part.fMean.assign(d, 0.0);
    part.fDeviation.assign(d, 0.0);
    std::vector<double> compressed(static_cast<size_t>(rows) * d);
    for (size_t k = 0; k < compressed.size(); k++) {
        compressed[k] = std::copysign(std::log1p(std::fabs(values[k]) / kCompression), values[k]);
        part.fMean[k % d] += compressed[k] / rows;
    }
    for (size_t k = 0; k < compressed.size(); k++) {
        const double e = compressed[k] - part.fMean[k % d];
        part.fDeviation[k % d] += e * e / rows;
    }
    for (double& s : part.fDeviation) {
        // An input that is the same in every row gets 1 here, so it standardises to about 0
        // instead of dividing by zero.
        s = std::sqrt(s) > 1e-9 ? std::sqrt(s) : 1.0;
    }
    // The rows and their hard negatives, each negative in its row's fold.
    std::vector<double> z;
    std::vector<bool> label;
    std::vector<int> fold;
    std::vector<double> pulled(d);
    std::vector<double> scratch(d);
    int dealt[2] = {0, 0};
    const int k = std::max(folds, 1);
    for (int r = 0; r < rows; r++) {
        part.Inputs(values + static_cast<size_t>(r) * d, scratch.data());
        z.insert(z.end(), scratch.begin(), scratch.end());
        label.push_back(owner[r]);
        // Each class is dealt out separately: with 3 folds the owner's rows get 0, 1, 2, 0 and so
        // on, and so do the others', which spreads both classes evenly.
        fold.push_back(dealt[owner[r] ? 1 : 0]++ % k);
    }
    for (int r = 0; r < rows; r++) {
        if (owner[r]) {
            continue;
        }
        const double* x = values + static_cast<size_t>(r) * d;
        for (size_t i = 0; i < d; i++) {
            // The pull is made on raw values, before compression: 100 with an owner mean of 200
            // moves to 175.
            pulled[i] = x[i] + kPull * (ownerMean[i] - x[i]);
        }
        part.Inputs(pulled.data(), scratch.data());
        z.insert(z.end(), scratch.begin(), scratch.end());
        label.push_back(false);
        // A negative in another fold than its source row would let a model train on a near copy of
        // a row it is later scored on.
        fold.push_back(fold[r]);
    }
    std::vector<int> all(label.size());
    for (size_t r = 0; r < all.size(); r++) {
        all[r] = static_cast<int>(r);
    }
    part.fWeights = FitWeights(z, label, all, d);
    double sum[2] = {0.0, 0.0};
    int count[2] = {0, 0};
    if (folds >= 2) {
        for (int f = 0; f < folds; f++) {
            std::vector<int> use;
            bool classes[2] = {false, false};
            for (size_t r = 0; r < label.size(); r++) {
                if (fold[r] != f) {
                    use.push_back(static_cast<int>(r));
                    classes[label[r] ? 1 : 0] = true;
                }
            }
            // With a single owner row, the fold holding it leaves no owner to train on and is
            // skipped; count[1] then stays 0 and the fallback below applies.
            if (!classes[0] || !classes[1]) {
                continue;
            }
            const std::vector<double> w = FitWeights(z, label, use, d);
            // Stops at rows, so the pulled negatives, which follow the real rows in z, do not
            // shift the levels.
            for (int r = 0; r < rows; r++) {
                if (fold[r] == f) {
                    sum[owner[r] ? 1 : 0] += Dot(w, z.data() + static_cast<size_t>(r) * d, d);
                    count[owner[r] ? 1 : 0]++;
                }
            }
        }
    }
    if (count[0] == 0 || count[1] == 0) {
        sum[0] = sum[1] = 0.0;
        count[0] = count[1] = 0;
        for (int r = 0; r < rows; r++) {
            sum[owner[r] ? 1 : 0] += part.Raw(z.data() + static_cast<size_t>(r) * d);
            count[owner[r] ? 1 : 0]++;
        }
    }
    const double high = sum[1] / count[1];
    const double low = sum[0] / count[0];
    part.fOwnerLevel = high;
    // The minimum keeps the divisor in Score() positive and the mapping from growing too steep
    // when the classes hardly separate; the impostors' level then no longer maps to 0.
    part.fGap = std::max(high - low, kMinGap);
    return part;
}

double LogisticPart::Score(const double* values) const
{
    std::vector<double> z(fMean.size());
    Inputs(values, z.data());
    // With an owner level of 2 and a gap of 5, a raw score of 2 gives 1, -3 gives 0 and -0.5 gives
    // 0.5. Nothing is clamped, so results can lie outside 0 to 1.
    return 1.0 + (Raw(z.data()) - fOwnerLevel) / fGap;
}

} // namespace eval
