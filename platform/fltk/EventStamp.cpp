#include <bkit/EventStamp.h>

#include <algorithm>

namespace bkit {

bigtime_t EventStamp::Stamp(bigtime_t receiptUs, uint32 serverMs)
{
    if (serverMs == 0) {
        return receiptUs;
    }

    constexpr uint32 kHalfRange = 0x80000000u;
    if (fHaveLast) {
        if (serverMs < fLastServerMs && fLastServerMs - serverMs >= kHalfRange) {
            fEpochMs += int64{1} << 32; // the server's clock wrapped
        } else if (serverMs > fLastServerMs && serverMs - fLastServerMs >= kHalfRange) {
            // An event from before the wrap, delivered after it: no better bound than receipt.
            return receiptUs;
        }
    }
    if (!fHaveLast || serverMs - fLastServerMs < kHalfRange) {
        fLastServerMs = serverMs;
    }
    fHaveLast = true;

    const int64 serverUs = (fEpochMs + serverMs) * 1000;
    const int64 distance = receiptUs - serverUs;
    if (!fHaveOffset || distance < fOffsetUs) {
        fOffsetUs = distance;
        fHaveOffset = true;
    }
    return std::min<int64>(receiptUs, serverUs + fOffsetUs + 1000);
}

} // namespace bkit
