#include "OwnerGate.h"

#include "FileIo.h"
#include "Sigmoid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace veltrana {

namespace {

// The smallest gaps the mapping divides by: with impostors no farther than the owner (or a
// network that hardly tells them apart) the scale comes from these instead.
constexpr double kMinDistanceGap = 0.25;
constexpr double kMinLogitGap = 0.5;
// How far below the acceptance point the rules put an entry they refuse: just below, so that
// the entry still ranks by its scores among the refused ones.
constexpr double kRefusedMargin = 0.05;
// How fast the verdict rises around the acceptance point, per owner unit. Any positive value
// gives the same decisions; this one spreads the verdicts over 0..1.
constexpr double kSlope = 4.0;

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

OwnerGate OwnerGate::Fit(const GateOptions& options, const OwnerReference& reference,
                         const double* values, const std::vector<bool>& owner,
                         const NetworkLevels& levels)
{
    OwnerGate gate;
    gate.fOptions = options;
    if (options.weight <= 0.0 || reference.IsEmpty()) {
        return gate;
    }
    const int inputs = reference.Inputs();
    const double ownerDistance = reference.OwnerDistance();
    double impostorDistance = ownerDistance;
    int impostors = 0;
    double sum = 0.0;
    for (size_t r = 0; r < owner.size(); r++) {
        if (!owner[r]) {
            sum += reference.Distance(values + r * static_cast<size_t>(inputs));
            impostors++;
        }
    }
    if (impostors > 0) {
        impostorDistance = sum / impostors;
    }
    impostorDistance = std::clamp(impostorDistance, options.nearest * ownerDistance,
                                  std::max(options.nearest, options.farthest) * ownerDistance);
    gate.fFitted = true;
    gate.fDistanceGap = std::max(impostorDistance - ownerDistance, kMinDistanceGap);
    gate.fOwnerLogit = levels.owner;
    gate.fLogitGap = std::max(levels.owner - levels.impostor, kMinLogitGap);
    return gate;
}

bool OwnerGate::RuledOut(const OwnerReference& reference, const double* values) const
{
    const std::vector<double>& centre = reference.Centre();
    const size_t n = centre.size();
    if (fOptions.contrast > 0.0 && n >= 2) {
        // How much the values differ among themselves (mean absolute deviation across the row).
        auto contrast = [n](const double* row) {
            double mean = 0.0;
            for (size_t i = 0; i < n; i++) {
                mean += row[i];
            }
            mean /= static_cast<double>(n);
            double sum = 0.0;
            for (size_t i = 0; i < n; i++) {
                sum += std::fabs(row[i] - mean);
            }
            return sum / static_cast<double>(n);
        };
        const double own = contrast(centre.data());
        if (own > 0.0 && contrast(values) < fOptions.contrast * own) {
            return true;
        }
    }
    return false;
}

double OwnerGate::Combined(const OwnerReference& reference, double networkLogit,
                           const double* values) const
{
    const double byDistance =
        1.0 - (reference.Distance(values) - reference.OwnerDistance()) / fDistanceGap;
    const double byNetwork = std::clamp(1.0 + (networkLogit - fOwnerLogit) / fLogitGap, kNetworkLow,
                                        fOptions.networkHigh);
    const double w = fOptions.weight;
    double combined = w * byDistance + (1.0 - w) * byNetwork;
    if (RuledOut(reference, values)) {
        combined = std::min(combined, fOptions.accept - kRefusedMargin);
    }
    return combined;
}

double OwnerGate::Verdict(const OwnerReference& reference, double networkLogit,
                          const double* values) const
{
    if (IsEmpty()) {
        return Sigmoid(networkLogit);
    }
    // ln 9 puts the acceptance point at 0.9.
    return Sigmoid(std::log(9.0) +
                   kSlope * (Combined(reference, networkLogit, values) - fOptions.accept));
}

void OwnerGate::AppendTo(std::vector<uint8_t>* out) const
{
    Put<uint32_t>(out, IsEmpty() ? 0u : 1u);
    if (IsEmpty()) {
        return;
    }
    for (double v : {fOptions.weight, fOptions.accept, fOptions.networkHigh, fOptions.contrast,
                     fDistanceGap, fOwnerLogit, fLogitGap}) {
        Put<double>(out, v);
    }
}

bool OwnerGate::ReadFrom(const std::vector<uint8_t>& in, size_t* at, OwnerGate* out)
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
    GateOptions& o = gate.fOptions;
    for (double* f : {&o.weight, &o.accept, &o.networkHigh, &o.contrast, &gate.fDistanceGap,
                      &gate.fOwnerLogit, &gate.fLogitGap}) {
        if (!GetDouble(in, at, f)) {
            return false;
        }
    }
    if (o.weight <= 0.0 || o.weight > 1.0 || gate.fDistanceGap <= 0.0 || gate.fLogitGap <= 0.0 ||
        !(o.networkHigh > kNetworkLow) || o.contrast < 0.0) {
        return false;
    }
    gate.fFitted = true;
    *out = std::move(gate);
    return true;
}

} // namespace veltrana
