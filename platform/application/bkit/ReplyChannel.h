/*
 * Where the reply to one delivered message goes.
 *
 * A sender that waits for a reply makes a channel and attaches it to the message it queues or
 * writes. The receiving side answers through BMessage::SendReply(), at most once. When the last
 * message holding the channel is deleted without a reply, the channel's destructor answers
 * B_NO_REPLY, so the sender's wait always ends.
 */
#pragma once

#include <SupportDefs.h>

#include <cstddef>
#include <memory>

class BMessage;

namespace bkit {

class ReplyChannel {
public:
    virtual ~ReplyChannel() = default;

    // Sends a copy of the reply. B_DUPLICATE_REPLY when a reply was already sent.
    virtual status_t SendReply(const BMessage& reply) = 0;
    // Whether somebody is still waiting for the answer.
    virtual bool IsSourceWaiting() const = 0;
};

// What a handler-side reply of a message needs from the kit; used by the loopers and the
// messaging between applications.
struct MessagePrivate {
    static void SetReplyChannel(BMessage& message, std::shared_ptr<ReplyChannel> channel);
    static std::shared_ptr<ReplyChannel> TakeReplyChannel(BMessage& message);
    static void SetTarget(BMessage& message, int32 handlerToken, bool preferred);
    static int32 TargetToken(const BMessage& message);
    static bool UsesPreferredTarget(const BMessage& message);
    static void SetDelivered(BMessage& message, bool delivered);
    static void SetIsReply(BMessage& message, bool isReply);
    // About how many bytes of memory the message holds.
    static size_t Footprint(const BMessage& message);
};

} // namespace bkit
