/*
 * BInvoker: a message and a target to send copies of it to. The invoker owns its message.
 */
#pragma once

#include <Messenger.h>

class BHandler;
class BLooper;
class BMessage;

class BInvoker {
public:
    BInvoker();
    // Takes ownership of message. With a handler and no looper, the handler's looper is used
    // (resolved at each Invoke); with a looper and no handler, the looper's preferred handler.
    BInvoker(BMessage* message, const BHandler* handler, const BLooper* looper = nullptr);
    BInvoker(BMessage* message, BMessenger target);
    virtual ~BInvoker();

    BInvoker(const BInvoker&) = delete;
    BInvoker& operator=(const BInvoker&) = delete;

    // Replaces the message, deleting the old one; takes ownership of the new one.
    virtual status_t SetMessage(BMessage* message);
    // The invoker's message, still owned by the invoker; may be null.
    BMessage* Message() const { return fMessage; }
    uint32 Command() const;

    virtual status_t SetTarget(const BHandler* handler, const BLooper* looper = nullptr);
    virtual status_t SetTarget(BMessenger messenger);
    bool IsTargetLocal() const;
    // The target handler (and, through looper, its looper); null when unset or gone.
    BHandler* Target(BLooper** looper = nullptr) const;
    BMessenger Messenger() const;

    // Sends a copy of message (default: the invoker's own) to the target.
    // B_BAD_VALUE without a message; B_BAD_PORT_ID or B_BAD_HANDLER without a live target.
    virtual status_t Invoke(BMessage* message = nullptr);

protected:
    // Invoke() for an invoker whose default target is a looper of its own (a control's or a
    // menu item's window): once a target has been set, the same as Invoke(); until then, posts a
    // copy of message (default: the invoker's own) to fallback, which handles it itself. The
    // caller keeps message; fallback may be null (B_BAD_PORT_ID) and is not kept.
    status_t InvokeOrPostTo(BLooper* fallback, BMessage* message);

private:
    BMessage* fMessage = nullptr;
    const BHandler* fHandler = nullptr;
    // The handler's token: Invoke resolves it, so a deleted handler is never touched.
    int32 fHandlerToken = -1;
    const BLooper* fLooper = nullptr;
    BMessenger fMessenger;
    bool fUsesMessenger = false;
    // Whether SetTarget() named a handler, a looper or a valid messenger.
    bool fTargetGiven = false;
};
