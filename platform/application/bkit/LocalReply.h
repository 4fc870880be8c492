/*
 * Reply channels between loopers of this process.
 *
 * A sender that blocks for its answer shares a ReplyWait with a WaitingReplyChannel attached to
 * the queued message; the channel stores the reply there, or B_NO_REPLY when the last message
 * holding it is deleted unanswered. A sender that named a replyTo handler gets a
 * HandlerReplyChannel instead, which posts the reply to that handler.
 */
#pragma once

#include <Message.h>
#include <Messenger.h>
#include <bkit/ReplyChannel.h>

#include <condition_variable>
#include <mutex>

class BHandler;

namespace bkit {

struct ReplyWait {
    std::mutex mutex;
    std::condition_variable condition;
    bool answered = false;
    bool abandoned = false;
    BMessage reply;

    // Waits for the answer until timeout (microseconds, relative) runs out. On B_OK, *out holds
    // the reply. On B_TIMED_OUT the wait is abandoned, so a late reply is dropped.
    status_t Wait(bigtime_t timeout, BMessage* out);
};

class WaitingReplyChannel : public ReplyChannel {
public:
    explicit WaitingReplyChannel(std::shared_ptr<ReplyWait> wait) : fWait(std::move(wait)) {}
    ~WaitingReplyChannel() override;

    status_t SendReply(const BMessage& reply) override;
    bool IsSourceWaiting() const override;

private:
    // Stores the reply unless one was stored already.
    status_t Answer(const BMessage& reply);

    std::shared_ptr<ReplyWait> fWait;
};

class HandlerReplyChannel : public ReplyChannel {
public:
    explicit HandlerReplyChannel(const BHandler* replyTo);

    status_t SendReply(const BMessage& reply) override;
    bool IsSourceWaiting() const override { return false; }

private:
    BMessenger fTarget;
    std::mutex fMutex;
    bool fReplied = false;
};

} // namespace bkit
