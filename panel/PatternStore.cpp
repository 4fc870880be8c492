#include "PatternStore.h"

PatternStore pattern_store;

int32 BuildTimingVector(const int32* press, const int32* release, int32* out)
{
    // The differences are taken in uint32, where wrap-around is defined, and read back as
    // int32: a latency of overlapping keys comes out negative.
    auto diff = [](int32 later, int32 earlier) {
        return static_cast<int32>(static_cast<uint32>(later) - static_cast<uint32>(earlier));
    };

    int32 z = 0;
    out[z++] = diff(release[0], press[0]);
    for (int32 k = 1; k < kMaxKeys && press[k] != 0; k++) {
        out[z++] = diff(release[k], press[k]);
        out[z++] = diff(press[k], release[k - 1]);
    }
    return z;
}
