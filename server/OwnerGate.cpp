#include "OwnerGate.h"

#include "FileIo.h"
#include "Sigmoid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace veltrana {

namespace {

// The smallest spread a value may have, in compressed units, so that a value the owner never
// varied does not turn a tiny difference into a huge distance.
constexpr double kMinSpread = 1e-3;
// The smallest gaps the mapping divides by: with impostors no farther than the owner (or a
// network that hardly tells them apart) the scale comes from these instead.
constexpr double kMinDistanceGap = 0.25;
constexpr double kMinLogitGap = 0.5;
// How far below the acceptance point the rules put an entry they refuse: just below, so that
// the entry still ranks by its scores among the refused ones.
constexpr double kRefusedMargin = 0.05;

// The per-value mean and mean absolute deviation of some rows.
struct Spread {
    std::vector<double> mean;
    std::vector<double> deviation;
};

// The spread of the compressed rows, without row `skip` (none when negative).
Spread Measure(const std::vector<const double*>& rows, int inputs, int skip)
{
    Spread s;
    s.mean.assign(inputs, 0.0);
    s.deviation.assign(inputs, 0.0);
    int used = 0;
    for (int r = 0; r < static_cast<int>(rows.size()); r++) {
        if (r == skip) {
            continue;
        }
        for (int i = 0; i < inputs; i++) {
            s.mean[i] += rows[r][i];
        }
        used++;
    }
    for (double& m : s.mean) {
        m /= std::max(used, 1);
    }
    for (int r = 0; r < static_cast<int>(rows.size()); r++) {
        if (r == skip) {
            continue;
        }
        for (int i = 0; i < inputs; i++) {
            s.deviation[i] += std::fabs(rows[r][i] - s.mean[i]);
        }
    }
    for (double& d : s.deviation) {
        d = std::max(d / std::max(used, 1), kMinSpread);
    }
    return s;
}

double ScaledDistance(const Spread& s, const double* x)
{
    const size_t n = s.mean.size();
    double sum = 0.0;
    for (size_t i = 0; i < n; i++) {
        sum += std::fabs(x[i] - s.mean[i]) / s.deviation[i];
    }
    return n > 0 ? sum / static_cast<double>(n) : 0.0;
}

template <typename T> void Put(std::vector<uint8_t>* out, T value)
{
    FileIo::Put(out, value);
}

bool GetDouble(const std::vector<uint8_t>& in, size_t* at, double* value)
{
    if (in.size() < *at || in.size() - *at < sizeof(double)) {
        return false;
    }
    std::memcpy(value, in.data() + *at, sizeof(double));
    *at += sizeof(double);
    return std::isfinite(*value);
}

} // namespace

double OwnerGate::Compress(double x) const
{
    if (fOptions.compression <= 0.0) {
        return x;
    }
    return std::copysign(std::log1p(std::fabs(x) / fOptions.compression), x);
}

OwnerGate OwnerGate::Fit(const GateOptions& options, int inputs, const double* values,
                         const std::vector<bool>& owner, const NetworkLevels& levels)
{
    const int rows = static_cast<int>(owner.size());
    OwnerGate gate;
    gate.fOptions = options;
    if (options.weight <= 0.0 || inputs <= 0) {
        return gate;
    }
    std::vector<double> compressed(static_cast<size_t>(rows) * inputs);
    for (size_t k = 0; k < compressed.size(); k++) {
        compressed[k] = gate.Compress(values[k]);
    }
    std::vector<const double*> owners;
    std::vector<const double*> impostors;
    for (int r = 0; r < rows; r++) {
        (owner[r] ? owners : impostors)
            .push_back(compressed.data() + static_cast<size_t>(r) * inputs);
    }
    if (owners.empty()) {
        return gate;
    }
    Spread all = Measure(owners, inputs, -1);
    // Each owner pattern against the others: how far a new entry of the owner's typically is.
    double ownerDistance = 0.0;
    if (owners.size() >= 3) {
        for (int j = 0; j < static_cast<int>(owners.size()); j++) {
            ownerDistance += ScaledDistance(Measure(owners, inputs, j), owners[j]);
        }
    } else {
        for (const double* x : owners) {
            ownerDistance += ScaledDistance(all, x);
        }
    }
    ownerDistance /= static_cast<double>(owners.size());
    double impostorDistance = ownerDistance;
    if (!impostors.empty()) {
        impostorDistance = 0.0;
        for (const double* x : impostors) {
            impostorDistance += ScaledDistance(all, x);
        }
        impostorDistance /= static_cast<double>(impostors.size());
    }
    gate.fMean = std::move(all.mean);
    gate.fSpread = std::move(all.deviation);
    gate.fOwnerDistance = ownerDistance;
    impostorDistance = std::min(impostorDistance, options.farthest * ownerDistance);
    gate.fDistanceGap = std::max(impostorDistance - ownerDistance, kMinDistanceGap);
    gate.fOwnerLogit = levels.owner;
    gate.fLogitGap = std::max(levels.owner - levels.impostor, kMinLogitGap);
    return gate;
}

double OwnerGate::Distance(const double* values) const
{
    const size_t n = fMean.size();
    double sum = 0.0;
    for (size_t i = 0; i < n; i++) {
        sum += std::fabs(Compress(values[i]) - fMean[i]) / fSpread[i];
    }
    return n > 0 ? sum / static_cast<double>(n) : 0.0;
}

int OwnerGate::Outliers(const double* values) const
{
    int count = 0;
    for (size_t i = 0; i < fMean.size(); i++) {
        count += std::fabs(Compress(values[i]) - fMean[i]) > fOptions.outlier * fSpread[i] ? 1 : 0;
    }
    return count;
}

OwnerGate::HoldReach OwnerGate::ReachOfHolds(const double* values) const
{
    HoldReach reach;
    for (size_t i = 0; i < fMean.size(); i += i == 0 ? 1 : 2) {
        const double z = (Compress(values[i]) - fMean[i]) / fSpread[i];
        reach.longer = std::max(reach.longer, z);
        reach.shorter = std::max(reach.shorter, -z);
    }
    return reach;
}

double OwnerGate::Contrast(const double* values) const
{
    const size_t n = fMean.size();
    auto spread = [n](const auto& at) {
        double mean = 0.0;
        for (size_t i = 0; i < n; i++) {
            mean += at(i);
        }
        mean /= static_cast<double>(n);
        double sum = 0.0;
        for (size_t i = 0; i < n; i++) {
            sum += std::fabs(at(i) - mean);
        }
        return sum / static_cast<double>(n);
    };
    double owner = spread([this](size_t i) { return fMean[i]; });
    if (n < 2 || !(owner > 0.0)) {
        return 1.0;
    }
    return spread([&](size_t i) { return Compress(values[i]); }) / owner;
}

double OwnerGate::Verdict(double networkLogit, const double* values) const
{
    if (IsEmpty()) {
        return Sigmoid(networkLogit);
    }
    double byDistance = 1.0 - (Distance(values) - fOwnerDistance) / fDistanceGap;
    double byNetwork = std::clamp(1.0 + (networkLogit - fOwnerLogit) / fLogitGap, kNetworkLow,
                                  fOptions.networkHigh);
    double w = fOptions.weight;
    double combined = w * byDistance + (1.0 - w) * byNetwork;
    if (fOptions.outlierShare > 0.0 &&
        Outliers(values) > fOptions.outlierShare * static_cast<double>(fMean.size())) {
        combined = std::min(combined, fOptions.accept - kRefusedMargin);
    }
    const HoldReach reach = ReachOfHolds(values);
    if (fOptions.holdHigh > 0.0 && std::max(reach.longer, reach.shorter) > fOptions.holdHigh) {
        combined = std::min(combined, fOptions.accept - kRefusedMargin);
    }
    if (fOptions.holdMixed > 0.0 && std::min(reach.longer, reach.shorter) > fOptions.holdMixed) {
        combined = std::min(combined, fOptions.accept - kRefusedMargin);
    }
    if (Contrast(values) < fOptions.contrast) {
        combined = std::min(combined, fOptions.accept - kRefusedMargin);
    }
    // ln 9 puts the acceptance point at 0.9.
    return Sigmoid(std::log(9.0) + fOptions.slope * (combined - fOptions.accept));
}

void OwnerGate::AppendTo(std::vector<uint8_t>* out) const
{
    Put<uint32_t>(out, IsEmpty() ? 0u : 1u);
    if (IsEmpty()) {
        return;
    }
    for (double v : {fOptions.weight, fOptions.accept, fOptions.networkHigh, fOptions.outlier,
                     fOptions.outlierShare, fOptions.contrast, fOptions.slope, fOptions.compression,
                     fOwnerDistance, fDistanceGap, fOwnerLogit, fLogitGap, fOptions.holdHigh,
                     fOptions.holdMixed}) {
        Put<double>(out, v);
    }
    for (double v : fMean) {
        Put<double>(out, v);
    }
    for (double v : fSpread) {
        Put<double>(out, v);
    }
}

bool OwnerGate::ReadFrom(const std::vector<uint8_t>& in, size_t* at, int inputs, bool withHoldRules,
                         OwnerGate* out)
{
    uint32_t present = 0;
    if (in.size() < *at || in.size() - *at < sizeof present) {
        return false;
    }
    std::memcpy(&present, in.data() + *at, sizeof present);
    *at += sizeof present;
    OwnerGate gate;
    if (present == 0) {
        *out = gate;
        return true;
    }
    if (present != 1) {
        return false;
    }
    double* fields[] = {
        &gate.fOptions.weight,  &gate.fOptions.accept,       &gate.fOptions.networkHigh,
        &gate.fOptions.outlier, &gate.fOptions.outlierShare, &gate.fOptions.contrast,
        &gate.fOptions.slope,   &gate.fOptions.compression,  &gate.fOwnerDistance,
        &gate.fDistanceGap,     &gate.fOwnerLogit,           &gate.fLogitGap};
    for (double* f : fields) {
        if (!GetDouble(in, at, f)) {
            return false;
        }
    }
    gate.fOptions.holdHigh = 0.0;
    gate.fOptions.holdMixed = 0.0;
    if (withHoldRules) {
        for (double* f : {&gate.fOptions.holdHigh, &gate.fOptions.holdMixed}) {
            if (!GetDouble(in, at, f) || *f < 0.0) {
                return false;
            }
        }
    }
    if (gate.fOptions.weight <= 0.0 || gate.fOptions.weight > 1.0 ||
        gate.fOptions.compression < 0.0 || gate.fDistanceGap <= 0.0 || gate.fLogitGap <= 0.0 ||
        !(gate.fOptions.networkHigh > kNetworkLow) || gate.fOptions.outlier <= 0.0 ||
        gate.fOptions.outlierShare < 0.0) {
        return false;
    }
    gate.fMean.resize(inputs);
    gate.fSpread.resize(inputs);
    for (double& v : gate.fMean) {
        if (!GetDouble(in, at, &v)) {
            return false;
        }
    }
    for (double& v : gate.fSpread) {
        if (!GetDouble(in, at, &v) || v <= 0.0) {
            return false;
        }
    }
    *out = std::move(gate);
    return true;
}

} // namespace veltrana
