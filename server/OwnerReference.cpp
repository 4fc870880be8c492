#include "OwnerReference.h"

#include "BlockScan.h"
#include "CopyProbe.h"
#include "FileIo.h"
#include "RobustStats.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace veltrana {

namespace {

// Entries a stored form may hold: the request's largest.
constexpr uint32_t kMaxEntries = 1000;
// The owner entries the leave-one-out measures use at most (the application stores 50 rows).
constexpr int kMaxLeftOut = 50;
// Each measure costs a pass over every owner entry: at most this many values in all are passed
// over, what 50 measures of 50 entries of 1,024 values cost, and never fewer than kLeastLeftOut
// measures are made. Only requests of more than 50 owner entries meet the bound.
constexpr int64_t kMaxLeftOutWork = int64_t{50} * 50 * 1024;
constexpr int kLeastLeftOut = 10;

// The per-value median and median absolute deviation of the rows, without row `skip` (none when
// negative).
void Measure(const std::vector<const double*>& rows, int inputs, int skip,
             std::vector<double>* centre, std::vector<double>* spread)
{
    centre->assign(inputs, 0.0);
    spread->assign(inputs, OwnerReference::kMinSpread);
    std::vector<double> column;
    column.reserve(rows.size());
    for (int i = 0; i < inputs; i++) {
        column.clear();
        for (int r = 0; r < static_cast<int>(rows.size()); r++) {
            if (r != skip) {
                column.push_back(rows[r][i]);
            }
        }
        const double m = Median(column);
        for (double& v : column) {
            v = std::fabs(v - m);
        }
        (*centre)[i] = m;
        (*spread)[i] = std::max(Median(column), OwnerReference::kMinSpread);
    }
}

// The same without one row, `row`, from the rows' columns each sorted once.
void MeasureWithout(const std::vector<std::vector<double>>& columns, const double* row,
                    std::vector<double>* centre, std::vector<double>* spread)
{
    for (size_t i = 0; i < columns.size(); i++) {
        const std::vector<double>& column = columns[i];
        const auto skip = std::lower_bound(column.begin(), column.end(), row[i]) - column.begin();
        const MedianAndDeviation measured = MedianWithout(column, static_cast<size_t>(skip));
        (*centre)[i] = measured.median;
        (*spread)[i] = std::max(measured.deviation, OwnerReference::kMinSpread);
    }
}

// The mean over values of |x_i - centre_i| / spread_i; `centre` and `x` hold spread.size() values.
double Scaled(const double* centre, const std::vector<double>& spread, const double* x)
{
    const size_t n = spread.size();
    double sum = 0.0;
    for (size_t i = 0; i < n; i++) {
        sum += std::fabs(x[i] - centre[i]) / spread[i];
    }
    return n > 0 ? sum / static_cast<double>(n) : 0.0;
}

double Scaled(const std::vector<double>& centre, const std::vector<double>& spread, const double* x)
{
    return Scaled(centre.data(), spread, x);
}

// The factor s in [least, most] that makes the sum over the first `count` values of
// |s x_i - e_i| / spread_i least. The sum is w_i |s - r_i| summed (w_i = |x_i| / spread_i,
// r_i = e_i / x_i), convex in s and least at a weighted median of the ratios; the best factor
// within the bounds is that median held inside them. The pairs live in a buffer of the calling
// thread's, as this runs for every entry already tested.
double BestFactor(const double* x, const double* e, const double* spread, size_t count,
                  double least, double most)
{
    thread_local std::vector<std::pair<double, double>> ratios;
    ratios.clear();
    double total = 0.0;
    for (size_t i = 0; i < count; i++) {
        if (x[i] != 0.0) {
            const double w = std::fabs(x[i]) / spread[i];
            ratios.emplace_back(e[i] / x[i], w);
            total += w;
        }
    }
    double factor = 1.0;
    if (!ratios.empty()) {
        std::sort(ratios.begin(), ratios.end());
        double sum = 0.0;
        for (const auto& [ratio, w] : ratios) {
            sum += w;
            if (sum >= 0.5 * total) {
                factor = ratio;
                break;
            }
        }
    }
    return std::clamp(factor, least, most);
}

// The sum over the first `count` values of |factor x_i - e_i| / spread_i.
double SumAt(const double* x, const double* e, const double* spread, size_t count, double factor)
{
    double sum = 0.0;
    for (size_t i = 0; i < count; i++) {
        sum += std::fabs(factor * x[i] - e[i]) / spread[i];
    }
    return sum;
}

// That sum at the best factor.
double LeastScaledSum(const double* x, const double* e, const double* spread, size_t count,
                      double least, double most)
{
    return SumAt(x, e, spread, count, BestFactor(x, e, spread, count, least, most));
}

// The factor, 1 / OwnerReference::kTempo to 1, by which `x` is sped up to lie nearest the centre.
double PaceFactor(const double* centre, const std::vector<double>& spread, const double* x)
{
    return BestFactor(x, centre, spread.data(), spread.size(), 1.0 / OwnerReference::kTempo, 1.0);
}

// Scaled() with `x` at the factor in [least, most] that brings it nearest the centre.
double ScaledAtBest(const double* centre, const std::vector<double>& spread, const double* x,
                    double least, double most)
{
    const size_t n = spread.size();
    return n > 0 ? LeastScaledSum(x, centre, spread.data(), n, least, most) / static_cast<double>(n)
                 : 0.0;
}

// Scaled() with `x` at its pace (PaceFactor()).
double AtTempo(const double* centre, const std::vector<double>& spread, const double* x)
{
    return ScaledAtBest(centre, spread, x, 1.0 / OwnerReference::kTempo, 1.0);
}

double AtTempo(const std::vector<double>& centre, const std::vector<double>& spread,
               const double* x)
{
    return AtTempo(centre.data(), spread, x);
}

// Scaled(), each value counting at most OwnerReference::kMeanCap spreads.
double CappedScaled(const double* centre, const std::vector<double>& spread, const double* x)
{
    const size_t n = spread.size();
    double sum = 0.0;
    for (size_t i = 0; i < n; i++) {
        sum += std::min(std::fabs(x[i] - centre[i]) / spread[i], OwnerReference::kMeanCap);
    }
    return n > 0 ? sum / static_cast<double>(n) : 0.0;
}

// The sum over values of |a_i - b_i| * inverse_i, or some value at least `bound` once the sum
// reaches it (the nearest of many rows is found without summing every far one in full).
double SumBelow(const double* a, const double* b, const std::vector<double>& inverse, double bound)
{
    const size_t n = inverse.size();
    double sum = 0.0;
    size_t i = 0;
    while (i < n) {
        const size_t end = std::min(n, i + 32);
        for (; i < end; i++) {
            sum += std::fabs(a[i] - b[i]) * inverse[i];
        }
        if (sum >= bound) {
            break;
        }
    }
    return sum;
}

std::vector<double> Inverse(const std::vector<double>& spread)
{
    std::vector<double> inverse(spread.size());
    for (size_t i = 0; i < spread.size(); i++) {
        inverse[i] = 1.0 / spread[i];
    }
    return inverse;
}

template <typename T> void Put(std::vector<uint8_t>* out, T value)
{
    FileIo::Put(out, value);
}

template <typename T> bool Get(const std::vector<uint8_t>& in, size_t* at, T* value)
{
    return FileIo::Get(in, at, value);
}

bool GetFinite(const std::vector<uint8_t>& in, size_t* at, double* value)
{
    return Get(in, at, value) && std::isfinite(*value);
}

// The owner entries' values, per value in ascending order, with the entry each came from and
// where each entry's value lies in that order.
struct SortedColumns {
    std::vector<std::vector<double>> values;
    std::vector<std::vector<uint32_t>> entryAt;
    std::vector<std::vector<uint32_t>> rankOf;
};

SortedColumns SortColumns(const std::vector<const double*>& owners, int inputs)
{
    SortedColumns sorted;
    const size_t n = owners.size();
    sorted.values.resize(static_cast<size_t>(inputs));
    sorted.entryAt.resize(static_cast<size_t>(inputs));
    sorted.rankOf.resize(static_cast<size_t>(inputs));
    std::vector<uint32_t> order(n);
    for (size_t i = 0; i < static_cast<size_t>(inputs); i++) {
        for (size_t j = 0; j < n; j++) {
            order[j] = static_cast<uint32_t>(j);
        }
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t a, uint32_t b) { return owners[a][i] < owners[b][i]; });
        sorted.values[i].resize(n);
        sorted.rankOf[i].resize(n);
        for (size_t k = 0; k < n; k++) {
            sorted.values[i][k] = owners[order[k]][i];
            sorted.rankOf[i][order[k]] = static_cast<uint32_t>(k);
        }
        sorted.entryAt[i] = order;
    }
    return sorted;
}

// Whether a centre that counts the latest entries by `weight` foretells the owner's later entries
// better than the plain median: up to `predictions` entries of the second half, evenly spread,
// each against both centres of the entries before it, summed in units of `spread`.
bool LatestForetellBetter(const std::vector<const double*>& owners, const SortedColumns& sorted,
                          const std::vector<double>& weight, const std::vector<double>& spread,
                          int predictions)
{
    const size_t n = owners.size();
    const size_t first = n / 2;
    const size_t count = std::min(n - first, static_cast<size_t>(std::max(predictions, 1)));
    std::vector<double> plain(spread.size());
    std::vector<double> latest(spread.size());
    double plainSum = 0.0;
    double latestSum = 0.0;
    for (size_t m = 0; m < count; m++) {
        const size_t k = first + m * (n - first) / count;
        for (size_t i = 0; i < spread.size(); i++) {
            const std::vector<uint32_t>& entry = sorted.entryAt[i];
            plain[i] = WeightedMedianOf(sorted.values[i],
                                        [&](size_t p) { return entry[p] < k ? 1.0 : 0.0; });
            latest[i] = WeightedMedianOf(
                sorted.values[i], [&](size_t p) { return entry[p] < k ? weight[entry[p]] : 0.0; });
        }
        plainSum += Scaled(plain, spread, owners[k]);
        latestSum += Scaled(latest, spread, owners[k]);
    }
    return latestSum < plainSum;
}

} // namespace

OwnerReference OwnerReference::Fit(int inputs, const double* values, const std::vector<bool>& owner,
                                   double halfLife)
{
    OwnerReference ref;
    const int rows = static_cast<int>(owner.size());
    std::vector<const double*> owners;
    for (int r = 0; r < rows; r++) {
        if (owner[r]) {
            owners.push_back(values + static_cast<size_t>(r) * inputs);
        }
    }
    if (owners.empty() || inputs <= 0) {
        return ref;
    }
    Measure(owners, inputs, -1, &ref.fCentre, &ref.fSpread);
    const int n = static_cast<int>(owners.size());
    // Beyond kMaxLeftOut owner entries the leave-one-out measures (and the foretelling that
    // chooses the centre) come from that many of them, evenly spread, or fewer where the entries
    // are many and long, so that fitting stays quick at the largest requests.
    const int64_t affordable = kMaxLeftOutWork / (static_cast<int64_t>(n) * inputs);
    const int measured =
        std::min(n, static_cast<int>(std::clamp<int64_t>(affordable, kLeastLeftOut, kMaxLeftOut)));
    const SortedColumns columns = SortColumns(owners, inputs);
    // An entry's weight in a centre that follows the latest entries: 1 for the latest, halving
    // every halfLife entries back.
    std::vector<double> weight(owners.size(), 1.0);
    bool latest = false;
    if (halfLife > 0.0 && n >= kMinForLimits) {
        for (int j = 0; j < n; j++) {
            weight[static_cast<size_t>(j)] = std::exp2((j - (n - 1)) / halfLife);
        }
        latest = LatestForetellBetter(owners, columns, weight, ref.fSpread, measured);
    }
    if (latest) {
        for (size_t i = 0; i < static_cast<size_t>(inputs); i++) {
            const std::vector<uint32_t>& entry = columns.entryAt[i];
            ref.fCentre[i] =
                WeightedMedianOf(columns.values[i], [&](size_t p) { return weight[entry[p]]; });
        }
    }
    ref.fMean.assign(inputs, 0.0);
    for (const double* x : owners) {
        for (int i = 0; i < inputs; i++) {
            ref.fMean[i] += x[i] / static_cast<double>(owners.size());
        }
    }
    ref.fEntries.assign(values, values + static_cast<size_t>(rows) * inputs);
    ref.SortEntries();
    std::vector<const double*> sortedOwners;
    for (int r = 0; r < rows; r++) {
        if (owner[r]) {
            sortedOwners.push_back(ref.fSortedEntries.data() + static_cast<size_t>(r) * inputs);
        }
    }
    std::vector<double> sortedCentre;
    Measure(sortedOwners, inputs, -1, &sortedCentre, &ref.fSortedSpread);
    if (n < 3) {
        // Too few to leave one out: the entries against the centre of them all, and no limits.
        for (const double* x : owners) {
            ref.fOwnerDistance += AtTempo(ref.fCentre, ref.fSpread, x) / n;
        }
        return ref;
    }
    std::vector<double> centre;
    std::vector<double> spread;
    std::vector<double> others(inputs);
    const std::vector<double> inverse = Inverse(ref.fSpread);
    const std::vector<double> sortedInverse = Inverse(ref.fSortedSpread);
    std::vector<double> toMean;
    centre.resize(static_cast<size_t>(inputs));
    spread.resize(static_cast<size_t>(inputs));
    for (int m = 0; m < measured; m++) {
        const int j = static_cast<int>(static_cast<int64_t>(m) * n / measured);
        MeasureWithout(columns.values, owners[j], &centre, &spread);
        if (latest) {
            for (size_t i = 0; i < static_cast<size_t>(inputs); i++) {
                const std::vector<uint32_t>& entry = columns.entryAt[i];
                const uint32_t skip = columns.rankOf[i][static_cast<size_t>(j)];
                centre[i] = WeightedMedianOf(columns.values[i], [&](size_t p) {
                    return p == skip ? 0.0 : weight[entry[p]];
                });
            }
        }
        ref.fOwnerDistance += AtTempo(centre, spread, owners[j]) / measured;
        for (int i = 0; i < inputs; i++) {
            others[i] = (ref.fMean[i] * n - owners[j][i]) / (n - 1);
        }
        toMean.push_back(CappedScaled(others.data(), spread, owners[j]));
        // Sums over the values, divided by their count once the nearest is found.
        double nearest = std::numeric_limits<double>::infinity();
        double sortedNearest = std::numeric_limits<double>::infinity();
        for (int k = 0; k < n; k++) {
            if (k != j) {
                nearest = std::min(nearest, SumBelow(owners[j], owners[k], inverse, nearest));
                sortedNearest = std::min(sortedNearest, SumBelow(sortedOwners[j], sortedOwners[k],
                                                                 sortedInverse, sortedNearest));
            }
        }
        ref.fNearestDistance += nearest / inputs / measured;
        ref.fSortedNearest += sortedNearest / inputs / measured;
    }
    for (double d : toMean) {
        ref.fMeanDistance += d / measured;
    }
    if (n < kMinForLimits) {
        // Too few entries to tell how close typed entries come: no limit but exact repeats.
        ref.fNearestDistance = 0.0;
        ref.fMeanDistance = 0.0;
        ref.fSortedNearest = 0.0;
    }
    return ref;
}

void OwnerReference::SortedForm(const double* values, int inputs, double* sorted)
{
    std::copy(values, values + inputs, sorted);
    std::sort(sorted, sorted + inputs);
}

void OwnerReference::SortEntries()
{
    const int inputs = Inputs();
    fSortedEntries.resize(fEntries.size());
    for (size_t at = 0; inputs > 0 && at + static_cast<size_t>(inputs) <= fEntries.size();
         at += static_cast<size_t>(inputs)) {
        SortedForm(fEntries.data() + at, inputs, fSortedEntries.data() + at);
    }
}

double OwnerReference::BetweenSorted(const double* a, const double* b) const
{
    return Scaled(a, fSortedSpread, b);
}

bool OwnerReference::NearSortedTested(const double* sorted, const int32_t* columns, size_t stride,
                                      size_t count, double perUnit) const
{
    // |x - t / M| / s = |x M - t| / (M s): the forms are compared in their own whole units, rank
    // after rank, the least spread first.
    constexpr size_t kSummedByAll = 4;
    const size_t width = fSortedSpread.size();
    if (width == 0) {
        return false;
    }
    std::vector<size_t> order(width);
    std::vector<double> at(width);
    std::vector<double> weight(width);
    for (size_t i = 0; i < width; i++) {
        order[i] = i;
        at[i] = sorted[i] * perUnit;
        weight[i] = 1.0 / (perUnit * fSortedSpread[i]);
    }
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return weight[a] > weight[b]; });
    const double limit = SortedTestedLimit() * static_cast<double>(width);
    auto step = [&](size_t j) {
        const size_t i = order[j];
        const int32_t* column = columns + i * stride;
        const double x = at[i];
        const double w = weight[i];
        return [=](size_t row) { return std::fabs(x - static_cast<double>(column[row])) * w; };
    };
    return ScanBlocks(
        count, width, kSummedByAll, [](size_t) { return 0.0; }, step,
        [limit](double sum) { return sum < limit; }, [](size_t) { return true; });
}

double OwnerReference::Distance(const double* values) const
{
    return AtTempo(fCentre, fSpread, values);
}

double OwnerReference::Pace(const double* values) const
{
    return IsEmpty() ? 1.0 : PaceFactor(fCentre.data(), fSpread, values);
}

double OwnerReference::DistanceAtEitherTempo(const double* values) const
{
    return ScaledAtBest(fCentre.data(), fSpread, values, 1.0 / kTempo, kTempo);
}

double OwnerReference::Between(const double* a, const double* b) const
{
    return Scaled(a, fSpread, b);
}

double OwnerReference::BetweenScaled(const double* values, const double* entry) const
{
    return BetweenScaled(values, entry, kLeastScale, kMostScale);
}

double OwnerReference::BetweenScaled(const double* values, const double* entry, double least,
                                     double most) const
{
    return ScaledSum(values, entry, least, most, std::numeric_limits<double>::infinity()) /
           std::max<double>(static_cast<double>(fCentre.size()), 1.0);
}

double OwnerReference::ScaledSum(const double* values, const double* entry, double least,
                                 double most, double bound) const
{
    // The least sum over a few of the values is at most the least sum over all of them: an entry
    // far from this one is told by those few.
    const size_t n = fCentre.size();
    constexpr size_t kFew = 6;
    if (n > kFew && std::isfinite(bound)) {
        const double few = LeastScaledSum(values, entry, fSpread.data(), kFew, least, most);
        if (few >= bound) {
            return few;
        }
    }
    return LeastScaledSum(values, entry, fSpread.data(), n, least, most);
}

bool OwnerReference::IsCopyOf(const double* values, const double* other) const
{
    const double limit = TestedLimit() * static_cast<double>(fCentre.size());
    return ScaledSum(values, other, kLeastTestedScale, kMostTestedScale, limit) < limit;
}

double OwnerReference::DistanceToMean(const double* values) const
{
    return CappedScaled(fMean.data(), fSpread, values);
}

OwnerReference::Copy OwnerReference::CopyOf(const double* values) const
{
    if (IsEmpty()) {
        return Copy::kNone;
    }
    const size_t n = fCentre.size();
    const CopyProbe scaled(*this, values, kLeastScale, kMostScale, ScaledLimit());
    for (size_t at = 0; at + n <= fEntries.size(); at += n) {
        const double* entry = fEntries.data() + at;
        if (Between(values, entry) < CopyLimit() || scaled.Copies(entry)) {
            return Copy::kOfEntry;
        }
    }
    std::vector<double> sorted(n);
    SortedForm(values, static_cast<int>(n), sorted.data());
    for (size_t at = 0; at + n <= fSortedEntries.size(); at += n) {
        if (BetweenSorted(sorted.data(), fSortedEntries.data() + at) < SortedLimit()) {
            return Copy::kReorderedEntry;
        }
    }
    return DistanceToMean(values) < MeanLimit() ? Copy::kOfMean : Copy::kNone;
}

void OwnerReference::AppendTo(std::vector<uint8_t>* out) const
{
    Put<uint32_t>(out, static_cast<uint32_t>(EntryCount()));
    if (IsEmpty()) {
        return;
    }
    Put<double>(out, fOwnerDistance);
    Put<double>(out, fNearestDistance);
    Put<double>(out, fMeanDistance);
    for (const std::vector<double>* part : {&fCentre, &fSpread, &fMean, &fEntries}) {
        for (double v : *part) {
            Put<double>(out, v);
        }
    }
    Put<double>(out, fSortedNearest);
    for (double v : fSortedSpread) {
        Put<double>(out, v);
    }
}

bool OwnerReference::ReadFrom(const std::vector<uint8_t>& in, size_t* at, int inputs,
                              OwnerReference* out)
{
    uint32_t entries = 0;
    if (!Get(in, at, &entries) || entries > kMaxEntries || inputs <= 0) {
        return false;
    }
    OwnerReference ref;
    if (entries == 0) {
        *out = std::move(ref);
        return true;
    }
    if (!GetFinite(in, at, &ref.fOwnerDistance) || !GetFinite(in, at, &ref.fNearestDistance) ||
        !GetFinite(in, at, &ref.fMeanDistance) || ref.fOwnerDistance < 0.0 ||
        ref.fNearestDistance < 0.0 || ref.fMeanDistance < 0.0) {
        return false;
    }
    // The counts are bounded before anything is allocated from them.
    const size_t values = (4 + static_cast<size_t>(entries)) * static_cast<size_t>(inputs) + 1;
    if ((in.size() - *at) / sizeof(double) < values) {
        return false;
    }
    ref.fCentre.resize(inputs);
    ref.fSpread.resize(inputs);
    ref.fMean.resize(inputs);
    ref.fEntries.resize(static_cast<size_t>(entries) * inputs);
    for (std::vector<double>* part : {&ref.fCentre, &ref.fSpread, &ref.fMean, &ref.fEntries}) {
        for (double& v : *part) {
            if (!GetFinite(in, at, &v)) {
                return false;
            }
        }
    }
    ref.fSortedSpread.resize(inputs);
    if (!GetFinite(in, at, &ref.fSortedNearest) || ref.fSortedNearest < 0.0) {
        return false;
    }
    for (double& v : ref.fSortedSpread) {
        if (!GetFinite(in, at, &v)) {
            return false;
        }
    }
    for (const std::vector<double>* spread : {&ref.fSpread, &ref.fSortedSpread}) {
        for (double s : *spread) {
            if (s < kMinSpread) {
                return false;
            }
        }
    }
    ref.SortEntries();
    *out = std::move(ref);
    return true;
}

OwnerReference OwnerReference::WithCentre(std::vector<double> centre) const
{
    OwnerReference moved = *this;
    if (centre.size() == fCentre.size()) {
        moved.fCentre = std::move(centre);
    }
    return moved;
}

} // namespace veltrana
