/*
 * The frame that carries one flattened message over a socket between applications.
 *
 * A frame is a 12-byte header followed by the payload, a flattened BMessage:
 *
 *     magic (uint32, kFrameMagic), flags (uint32), payload size (uint32)
 *
 * in the machine's byte order (both ends run on the same machine). Flags other than the ones
 * below are refused, and so is a payload of zero bytes or larger than kMaxFramePayload: a
 * reader learns this from the header alone, before it allocates anything.
 */
#pragma once

#include <Message.h>
#include <SupportDefs.h>

namespace bkit::remote {

constexpr uint32 kFrameMagic = FourCC("bkF1");
constexpr size_t kFrameHeaderSize = 12;
constexpr size_t kMaxFramePayload = BMessage::kMaxFlattenedSize;

// The sender waits on the same connection for one reply frame.
constexpr uint32 kFrameWantsReply = 1u << 0;
// This frame answers a request.
constexpr uint32 kFrameIsReply = 1u << 1;
// The receiver's word on a frame it read: a message whose int32 field kStatusField is B_OK for a
// one-way frame that was queued, or the error that refused a frame (a full queue, for one).
// Every one-way frame gets one; a request gets one only in place of a reply.
constexpr uint32 kFrameStatus = 1u << 2;
constexpr uint32 kKnownFrameFlags = kFrameWantsReply | kFrameIsReply | kFrameStatus;

constexpr uint32 kStatusCode = FourCC("bkST");
constexpr const char* kStatusField = "status";

} // namespace bkit::remote
