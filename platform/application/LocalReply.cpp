/*
 * Carries replies back to a sender by two routes. WaitingReplyChannel stores the answer in a
 * ReplyWait, whose mutex and condition it shares with the thread blocked in Wait();
 * HandlerReplyChannel sends a copy to a handler as a message. Each accepts one reply and returns
 * B_DUPLICATE_REPLY for later ones.
 */
#include <bkit/LocalReply.h>

#include <chrono>

namespace bkit {

status_t ReplyWait::Wait(bigtime_t timeout, BMessage* out)
{
    std::unique_lock<std::mutex> lock(mutex);
    auto done = [this] { return answered; };
    if (timeout == B_INFINITE_TIMEOUT) {
        condition.wait(lock, done);
    } else if (!condition.wait_for(lock, std::chrono::microseconds(std::max<bigtime_t>(timeout, 0)),
                                   done)) {
        // Makes IsSourceWaiting() false from now on; Answer() does not check it, so a late reply
        // is still stored and returns B_OK.
        abandoned = true;
        return B_TIMED_OUT;
    }
    if (out != nullptr) {
        *out = reply;
        MessagePrivate::SetIsReply(*out, true);
        MessagePrivate::SetDelivered(*out, true);
        MessagePrivate::SetReplyChannel(*out, MessagePrivate::TakeReplyChannel(reply));
    }
    return B_OK;
}

WaitingReplyChannel::~WaitingReplyChannel()
{
    // A channel dropped unanswered wakes its waiter with B_NO_REPLY; after an answer this call
    // changes nothing.
    Answer(BMessage(B_NO_REPLY));
}

status_t WaitingReplyChannel::Answer(const BMessage& reply)
{
    std::lock_guard<std::mutex> lock(fWait->mutex);
    if (fWait->answered) {
        return B_DUPLICATE_REPLY;
    }
    fWait->answered = true;
    fWait->reply = reply;
    // The reply may carry its own channel (a reply to the reply); it travels with it.
    MessagePrivate::SetReplyChannel(fWait->reply,
                                    MessagePrivate::TakeReplyChannel(const_cast<BMessage&>(reply)));
    fWait->condition.notify_all();
    return B_OK;
}

status_t WaitingReplyChannel::SendReply(const BMessage& reply)
{
    return Answer(reply);
}

bool WaitingReplyChannel::IsSourceWaiting() const
{
    std::lock_guard<std::mutex> lock(fWait->mutex);
    return !fWait->answered && !fWait->abandoned;
}

HandlerReplyChannel::HandlerReplyChannel(const BHandler* replyTo) : fTarget(replyTo) {}

status_t HandlerReplyChannel::SendReply(const BMessage& reply)
{
    {
        std::lock_guard<std::mutex> lock(fMutex);
        if (fReplied) {
            return B_DUPLICATE_REPLY;
        }
        // Claimed before sending, so only one of two racing replies goes out; a failed send uses
        // up the claim too.
        fReplied = true;
    }
    BMessage copy(reply);
    MessagePrivate::SetIsReply(copy, true);
    return fTarget.SendMessage(&copy);
}

} // namespace bkit
