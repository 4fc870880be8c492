/*
 * The time of an input event, in microseconds on the monotonic clock.
 *
 * The display thread stamps each event the moment it takes it from the X connection. When that
 * thread was busy (drawing, a burst of events), the receipt comes late; the X server's own
 * event time, in milliseconds, bounds how late. The stamp is
 *     when = min(receipt, serverMs * 1000 + offset + 1000)
 * where offset is the smallest receipt - serverMs * 1000 seen so far: the fixed distance
 * between the two clocks plus the quickest delivery. The extra millisecond covers the server
 * time's truncation to whole milliseconds.
 *
 * Not thread-safe: one display thread owns one stamp.
 */
#pragma once

#include <SupportDefs.h>

namespace bkit {

class EventStamp {
public:
    // The event's time. serverMs 0 (a synthetic event without a time) gives the receipt.
    bigtime_t Stamp(bigtime_t receiptUs, uint32 serverMs);

private:
    bool fHaveOffset = false;
    int64 fOffsetUs = 0;
    // The server's clock is 32 bits of milliseconds and wraps; these unwrap it.
    bool fHaveLast = false;
    uint32 fLastServerMs = 0;
    int64 fEpochMs = 0;
};

} // namespace bkit
