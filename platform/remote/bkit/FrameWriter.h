/*
 * FrameWriter: turns a message into the bytes of one frame.
 */
#pragma once

#include <bkit/FrameFormat.h>

#include <SupportDefs.h>

#include <vector>

class BMessage;

namespace bkit::remote {

class FrameWriter {
public:
    // Fills *out with the header and the flattened message. B_BAD_VALUE for unknown flags or a
    // message whose flattened form exceeds kMaxFramePayload; *out is then empty.
    static status_t Build(const BMessage& message, uint32 flags, std::vector<uint8>* out);
    // Writes just the header for a payload of the given size.
    static void WriteHeader(uint32 flags, uint32 payloadSize, uint8* header);
};

} // namespace bkit::remote
