/*
 * The logistic function, shared by the network's units and the verdict's mapping.
 */
#pragma once

#include <cmath>

namespace veltrana {

// 1 / (1 + e^-z), computed without overflow for either sign of z.
inline double Sigmoid(double z)
{
    if (z >= 0.0) {
        return 1.0 / (1.0 + std::exp(-z));
    }
    double e = std::exp(z);
    return e / (1.0 + e);
}

} // namespace veltrana
