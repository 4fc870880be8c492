/*
 * InputTransform: the fixed, per-feature map from protocol values to network inputs.
 *
 * Keystroke timings are heavy-tailed and drift between sittings, so the network never sees the
 * raw values. Each value is first compressed (sign(x) ln(1 + |x| / c), which keeps small
 * differences and tames long pauses), then centred on the mean of the training patterns and
 * divided by their standard deviation. The statistics are taken from the training patterns
 * when the network is trained and are kept with it, so a test vector goes through exactly the
 * map its training patterns went through.
 */
#pragma once

#include <cstdint>
#include <vector>

namespace veltrana {

class InputTransform {
public:
    enum class Kind : uint32_t { kIdentity = 0, kStandard = 1 };

    InputTransform() = default;

    // Computes the statistics from `rows` rows of `inputs` values each (none are needed for
    // kIdentity). A compression of 0 switches compression off.
    static InputTransform Fit(Kind kind, double compression, int inputs, const double* values,
                              int rows);

    // Writes the network inputs for one row of protocol values into `out` (inputs values).
    void Apply(const double* values, double* out) const;

    Kind TransformKind() const { return fKind; }
    double Compression() const { return fCompression; }
    int Inputs() const { return static_cast<int>(fCentre.size()); }
    const std::vector<double>& Centre() const { return fCentre; }
    const std::vector<double>& Scale() const { return fScale; }

    // Rebuilds a transform from stored parts; false when they do not describe a valid one.
    static bool FromParts(uint32_t kind, double compression, std::vector<double> centre,
                          std::vector<double> scale, InputTransform* out);

private:
    double Compress(double x) const;

    Kind fKind = Kind::kIdentity;
    double fCompression = 0.0;
    std::vector<double> fCentre;
    std::vector<double> fScale; // Always positive and finite.
};

} // namespace veltrana
