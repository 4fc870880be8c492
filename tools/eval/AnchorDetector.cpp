#include "AnchorDetector.h"

#include <algorithm>
#include <cmath>

namespace eval {

namespace {

constexpr double kMinSpread = 1e-3; // 0.1 ms in protocol units.
constexpr double kCompression = 0.3;
constexpr double kPull = 0.75;
constexpr double kC = 1.0;
constexpr int kFolds = 5;

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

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

// Solves a x = b for a symmetric positive definite a (n x n, row-major), in place.
void Solve(std::vector<double>& a, std::vector<double>& b, size_t n)
{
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
    for (size_t i = n; i-- > 0;) {
        for (size_t k = i + 1; k < n; k++) {
            b[i] -= a[k * n + i] * b[k];
        }
        b[i] /= a[i * n + i];
    }
}

} // namespace

double AnchorDetector::Logistic::Score(const std::vector<double>& z) const
{
    double s = w.back();
    for (size_t i = 0; i < z.size(); i++) {
        s += w[i] * z[i];
    }
    return s;
}

AnchorDetector::Logistic AnchorDetector::Fit(const std::vector<std::vector<double>>& z,
                                             const std::vector<bool>& owner)
{
    // Minimises 0.5 |w|^2 + C sum_i c_i logloss_i (bias not penalised), c_i = n / (2 n_class),
    // by Newton's method.
    const size_t n = z.size();
    const size_t d = z.front().size() + 1;
    double counts[2] = {0, 0};
    for (bool o : owner) {
        counts[o ? 1 : 0]++;
    }
    Logistic model;
    model.w.assign(d, 0.0);
    std::vector<double> h(d * d);
    std::vector<double> g(d);
    for (int iteration = 0; iteration < 50; iteration++) {
        std::fill(h.begin(), h.end(), 0.0);
        for (size_t j = 0; j + 1 < d; j++) {
            g[j] = model.w[j];
            h[j * d + j] = 1.0;
        }
        g[d - 1] = 0.0;
        h[d * d - 1] = 1e-8;
        for (size_t r = 0; r < n; r++) {
            const double c = kC * static_cast<double>(n) / (2.0 * counts[owner[r] ? 1 : 0]);
            const double p = 1.0 / (1.0 + std::exp(-model.Score(z[r])));
            const double e = c * (p - (owner[r] ? 1.0 : 0.0));
            const double v = c * p * (1.0 - p);
            for (size_t j = 0; j < d; j++) {
                const double zj = j + 1 < d ? z[r][j] : 1.0;
                g[j] += e * zj;
                for (size_t k = 0; k <= j; k++) {
                    const double zk = k + 1 < d ? z[r][k] : 1.0;
                    h[j * d + k] += v * zj * zk;
                }
            }
        }
        for (size_t j = 0; j < d; j++) {
            for (size_t k = 0; k < j; k++) {
                h[k * d + j] = h[j * d + k];
            }
        }
        double norm = 0.0;
        for (double x : g) {
            norm = std::max(norm, std::fabs(x));
        }
        if (norm < 1e-8) {
            break;
        }
        Solve(h, g, d);
        for (size_t j = 0; j < d; j++) {
            model.w[j] -= g[j];
        }
    }
    return model;
}

std::vector<double> AnchorDetector::Inputs(const std::vector<double>& x) const
{
    std::vector<double> z(x.size());
    for (size_t i = 0; i < x.size(); i++) {
        const double c = std::copysign(std::log1p(std::fabs(x[i]) / kCompression), x[i]);
        z[i] = (c - fMean[i]) / fDeviation[i];
    }
    return z;
}

double AnchorDetector::Distance(const std::vector<double>& x) const
{
    return Scaled(fMedian, fSpread, x);
}

void AnchorDetector::Train(const std::vector<std::vector<double>>& rows,
                           const std::vector<bool>& owner)
{
    const size_t n = rows.front().size();
    std::vector<const std::vector<double>*> owners;
    std::vector<double> ownerMean(n, 0.0);
    for (size_t r = 0; r < rows.size(); r++) {
        if (owner[r]) {
            owners.push_back(&rows[r]);
            for (size_t i = 0; i < n; i++) {
                ownerMean[i] += rows[r][i];
            }
        }
    }
    for (double& m : ownerMean) {
        m /= static_cast<double>(owners.size());
    }
    // (a), with the owner's level from leave-one-out distances.
    MedianSpread(owners, &fMedian, &fSpread);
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

    // (b): the standardisation from the training rows, then hard negatives.
    fMean.assign(n, 0.0);
    fDeviation.assign(n, 0.0);
    std::vector<std::vector<double>> compressed;
    for (const auto& row : rows) {
        std::vector<double> c(n);
        for (size_t i = 0; i < n; i++) {
            c[i] = std::copysign(std::log1p(std::fabs(row[i]) / kCompression), row[i]);
            fMean[i] += c[i] / static_cast<double>(rows.size());
        }
        compressed.push_back(std::move(c));
    }
    for (const auto& c : compressed) {
        for (size_t i = 0; i < n; i++) {
            fDeviation[i] +=
                (c[i] - fMean[i]) * (c[i] - fMean[i]) / static_cast<double>(rows.size());
        }
    }
    for (double& d : fDeviation) {
        d = std::sqrt(d) > 1e-9 ? std::sqrt(d) : 1.0;
    }
    std::vector<std::vector<double>> z;
    std::vector<bool> label;
    std::vector<int> fold;
    int dealt[2] = {0, 0};
    for (size_t r = 0; r < rows.size(); r++) {
        z.push_back(Inputs(rows[r]));
        label.push_back(owner[r]);
        fold.push_back(dealt[owner[r] ? 1 : 0]++ % kFolds);
    }
    for (size_t r = 0; r < rows.size(); r++) {
        if (!owner[r]) {
            std::vector<double> pulled(n);
            for (size_t i = 0; i < n; i++) {
                pulled[i] = rows[r][i] + kPull * (ownerMean[i] - rows[r][i]);
            }
            z.push_back(Inputs(pulled));
            label.push_back(false);
            fold.push_back(fold[r]);
        }
    }
    fModel = Fit(z, label);
    // Out-of-fold levels: each training row scored by the model fitted without its fold.
    double sum[2] = {0.0, 0.0};
    int count[2] = {0, 0};
    for (int f = 0; f < kFolds; f++) {
        std::vector<std::vector<double>> part;
        std::vector<bool> partLabel;
        bool classes[2] = {false, false};
        for (size_t r = 0; r < z.size(); r++) {
            if (fold[r] != f) {
                part.push_back(z[r]);
                partLabel.push_back(label[r]);
                classes[label[r] ? 1 : 0] = true;
            }
        }
        if (!classes[0] || !classes[1]) {
            continue;
        }
        const Logistic m = Fit(part, partLabel);
        for (size_t r = 0; r < rows.size(); r++) {
            if (fold[r] == f) {
                sum[owner[r] ? 1 : 0] += m.Score(z[r]);
                count[owner[r] ? 1 : 0]++;
            }
        }
    }
    fLogisticOwner = count[1] > 0 ? sum[1] / count[1] : 1.0;
    fLogisticImpostor = count[0] > 0 ? sum[0] / count[0] : 0.0;
}

double AnchorDetector::Score(const std::vector<double>& x) const
{
    auto map = [](double v, double low, double high) {
        const double gap = high - low;
        return std::fabs(gap) > 1e-12 ? (v - low) / gap : 0.0;
    };
    const double a = map(-Distance(x), fDistanceImpostor, fDistanceOwner);
    const double b = map(fModel.Score(Inputs(x)), fLogisticImpostor, fLogisticOwner);
    return 0.5 * a + 0.5 * b;
}

} // namespace eval
