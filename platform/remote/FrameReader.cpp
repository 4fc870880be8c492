/*
 * Cuts a byte stream into frames, first the fixed header, then the payload whose size it gives.
 * The caller fills the span from Space() and reports the count to Commit(), or lets Feed() do both
 * from its own buffer. Once Commit() says kFrameReady, nothing more is accepted until TakeFrame()
 * resets the reader. A failure is final: no method here leaves kFailed.
 */
#include <bkit/FrameReader.h>

#include <algorithm>
#include <cstring>

namespace bkit::remote {

namespace {
// The payload buffer starts at this size and doubles as bytes arrive.
constexpr size_t kInitialPayloadBuffer = 64 * 1024;
} // namespace

FrameReader::FrameReader(size_t maxPayload) : fMaxPayload(std::min(maxPayload, kMaxFramePayload)) {}

std::span<uint8> FrameReader::Space()
{
    // An empty span means a frame waits to be taken or the stream has failed.
    if (fState != State::kNeedMore) {
        return {};
    }
    // Offering just the rest of the header keeps payload bytes out of fHeader.
    if (fHeaderReceived < kFrameHeaderSize) {
        return {fHeader + fHeaderReceived, kFrameHeaderSize - fHeaderReceived};
    }
    // Memory follows the bytes that arrive, not the size the header claims: a 200 KiB payload gets
    // 64, 128, then 200 KiB.
    if (fPayload.size() == fPayloadReceived) {
        size_t grown = std::max(kInitialPayloadBuffer, fPayload.size() * 2);
        fPayload.resize(std::min(fPayloadSize, grown));
    }
    return {fPayload.data() + fPayloadReceived, fPayload.size() - fPayloadReceived};
}

FrameReader::State FrameReader::Commit(size_t bytes)
{
    if (fState != State::kNeedMore || bytes == 0) {
        return fState;
    }
    if (fHeaderReceived < kFrameHeaderSize) {
        fHeaderReceived += std::min(bytes, kFrameHeaderSize - fHeaderReceived);
        if (fHeaderReceived < kFrameHeaderSize) {
            return fState;
        }
        uint32 magic = 0;
        uint32 size = 0;
        memcpy(&magic, fHeader, 4);
        memcpy(&fFlags, fHeader + 4, 4);
        memcpy(&size, fHeader + 8, 4);
        if (magic != kFrameMagic) {
            return Fail("bad frame magic");
        }
        if ((fFlags & ~kKnownFrameFlags) != 0) {
            return Fail("unknown frame flags");
        }
        if ((fFlags & kFrameWantsReply) != 0 && (fFlags & (kFrameIsReply | kFrameStatus)) != 0) {
            return Fail("a reply cannot ask for a reply");
        }
        if ((fFlags & kFrameIsReply) != 0 && (fFlags & kFrameStatus) != 0) {
            return Fail("a frame is a reply or a status, not both");
        }
        // With at least one payload byte to come, Space() is never empty in kNeedMore, so the loop
        // in Feed() always advances.
        if (size == 0) {
            return Fail("empty frame");
        }
        if (size > fMaxPayload) {
            return Fail("frame larger than the limit");
        }
        fPayloadSize = size;
        fPayloadReceived = 0;
        return fState;
    }
    fPayloadReceived += std::min(bytes, fPayload.size() - fPayloadReceived);
    if (fPayloadReceived == fPayloadSize) {
        fPayload.resize(fPayloadSize);
        fState = State::kFrameReady;
    }
    return fState;
}

FrameReader::State FrameReader::Feed(const uint8* data, size_t size, size_t* used)
{
    // Stops at the end of a frame even if data holds more; the caller takes the frame and feeds
    // the rest, starting at *used.
    size_t taken = 0;
    while (taken < size && fState == State::kNeedMore) {
        std::span<uint8> space = Space();
        size_t n = std::min(space.size(), size - taken);
        memcpy(space.data(), data + taken, n);
        taken += n;
        Commit(n);
    }
    if (used != nullptr) {
        *used = taken;
    }
    return fState;
}

Frame FrameReader::TakeFrame()
{
    Frame frame;
    if (fState != State::kFrameReady) {
        return frame;
    }
    frame.flags = fFlags;
    frame.payload = std::move(fPayload);
    // Space() compares the buffer's size with fPayloadReceived, so both go back to zero together.
    fPayload = {};
    fHeaderReceived = 0;
    fPayloadSize = 0;
    fPayloadReceived = 0;
    fFlags = 0;
    fState = State::kNeedMore;
    return frame;
}

bool FrameReader::HasPartialFrame() const
{
    // False between frames; RemoteTarget::Send relies on this to tell an answer cut short from
    // none at all.
    return fState == State::kNeedMore && fHeaderReceived > 0;
}

FrameReader::State FrameReader::Fail(const char* why)
{
    fError = why;
    fState = State::kFailed;
    fPayload = {};
    return fState;
}

} // namespace bkit::remote
