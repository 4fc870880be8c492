#include "InputTransform.h"

#include "Limits.h"

#include <algorithm>
#include <cmath>

namespace veltrana {

namespace {

// The smallest spread a feature may have, in compressed units: a feature that never varies
// among the training patterns must not turn a tiny difference into a huge input.
constexpr double kMinSpread = 1e-3;

} // namespace

double InputTransform::Compress(double x) const
{
    if (fCompression <= 0.0) {
        return x;
    }
    return std::copysign(std::log1p(std::fabs(x) / fCompression), x);
}

InputTransform InputTransform::Fit(Kind kind, double compression, int inputs, const double* values,
                                   int rows)
{
    InputTransform t;
    t.fKind = kind;
    t.fCompression = kind == Kind::kIdentity ? 0.0 : compression;
    t.fCentre.assign(inputs, 0.0);
    t.fScale.assign(inputs, 1.0);
    if (kind == Kind::kIdentity || rows <= 0) {
        return t;
    }
    for (int i = 0; i < inputs; i++) {
        double mean = 0.0;
        for (int r = 0; r < rows; r++) {
            mean += t.Compress(values[r * inputs + i]);
        }
        mean /= rows;
        double variance = 0.0;
        for (int r = 0; r < rows; r++) {
            double d = t.Compress(values[r * inputs + i]) - mean;
            variance += d * d;
        }
        t.fCentre[i] = mean;
        t.fScale[i] = std::max(std::sqrt(variance / rows), kMinSpread);
    }
    return t;
}

void InputTransform::Apply(const double* values, double* out) const
{
    int n = Inputs();
    for (int i = 0; i < n; i++) {
        out[i] = (Compress(values[i]) - fCentre[i]) / fScale[i];
    }
}

bool InputTransform::FromParts(uint32_t kind, double compression, std::vector<double> centre,
                               std::vector<double> scale, InputTransform* out)
{
    // Within bounds, so that every input a request may hold maps to a finite one.
    if (kind > static_cast<uint32_t>(Kind::kStandard) || centre.size() != scale.size() ||
        !(compression == 0.0 ||
          (compression >= kMinStoredSpread && compression <= kMaxStoredMagnitude))) {
        return false;
    }
    for (size_t i = 0; i < centre.size(); i++) {
        if (!(std::fabs(centre[i]) <= kMaxStoredMagnitude && scale[i] >= kMinStoredSpread &&
              scale[i] <= kMaxStoredMagnitude)) {
            return false;
        }
    }
    out->fKind = static_cast<Kind>(kind);
    out->fCompression = compression;
    out->fCentre = std::move(centre);
    out->fScale = std::move(scale);
    return true;
}

} // namespace veltrana
