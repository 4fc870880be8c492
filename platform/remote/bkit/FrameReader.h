/*
 * FrameReader: reassembles frames from a byte stream that arrives in pieces.
 *
 * The reader is a small state machine with no I/O of its own, so one poll loop can keep a
 * reader per connection and feed each whatever a non-blocking read returned. It asks for no
 * more bytes than the current frame still needs (Space()), so bytes of a following frame stay
 * in the socket. The header is checked as soon as it is complete; the payload buffer then grows
 * with the bytes that really arrive, never to a size the peer merely announced.
 */
#pragma once

#include <bkit/FrameFormat.h>

#include <SupportDefs.h>

#include <cstddef>
#include <span>
#include <vector>

namespace bkit::remote {

struct Frame {
    uint32 flags = 0;
    std::vector<uint8> payload;
};

class FrameReader {
public:
    enum class State { kNeedMore, kFrameReady, kFailed };

    explicit FrameReader(size_t maxPayload = kMaxFramePayload);

    // Where the next bytes go, at most Space().size() of them. Empty once a frame is ready or
    // the stream has failed.
    std::span<uint8> Space();
    // Records that `bytes` bytes were written into Space().
    State Commit(size_t bytes);
    // Copies bytes in until a frame is ready, the stream fails or the bytes run out; *used tells
    // how many were taken.
    State Feed(const uint8* data, size_t size, size_t* used);

    State GetState() const { return fState; }
    // The ready frame; the reader then waits for the next one.
    Frame TakeFrame();
    // Whether part of a frame has arrived and the rest is missing.
    bool HasPartialFrame() const;
    // Why the stream failed; null while it has not.
    const char* ErrorText() const { return fError; }

private:
    State Fail(const char* why);

    size_t fMaxPayload;
    State fState = State::kNeedMore;
    const char* fError = nullptr;
    uint8 fHeader[kFrameHeaderSize] = {};
    size_t fHeaderReceived = 0;
    uint32 fFlags = 0;
    size_t fPayloadSize = 0;
    size_t fPayloadReceived = 0;
    std::vector<uint8> fPayload;
};

} // namespace bkit::remote
