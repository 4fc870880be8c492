/*
 * Keeps one owned message and one target, and sends that message, or one passed in for a single
 * call, to the target. The target has two forms, told apart by fUsesMessenger: a handler
 * remembered by its token and looked up again at each use, or a stored messenger. Both SetTarget()
 * overloads reset the fields of the other form, so the last call alone decides where Invoke()
 * sends.
 */
#include <Invoker.h>

#include <Handler.h>
#include <Looper.h>
#include <Message.h>
#include <bkit/HandlerRegistry.h>

BInvoker::BInvoker() = default;

BInvoker::BInvoker(BMessage* message, const BHandler* handler, const BLooper* looper)
    : fMessage(message)
{
    SetTarget(handler, looper);
}

BInvoker::BInvoker(BMessage* message, BMessenger target) : fMessage(message)
{
    SetTarget(target);
}

BInvoker::~BInvoker()
{
    delete fMessage;
}

status_t BInvoker::SetMessage(BMessage* message)
{
    // Setting the message already held must not delete it, or fMessage would dangle.
    if (message != fMessage) {
        delete fMessage;
    }
    fMessage = message;
    return B_OK;
}

uint32 BInvoker::Command() const
{
    return fMessage != nullptr ? fMessage->what : 0;
}

status_t BInvoker::SetTarget(const BHandler* handler, const BLooper* looper)
{
    fHandler = nullptr;
    fHandlerToken = -1;
    fLooper = nullptr;
    fMessenger = BMessenger();
    fUsesMessenger = false;
    // Set before the looper check, so a refused handler still counts as given: InvokeOrPostTo()
    // then goes to Invoke(), not to fallback.
    fTargetGiven = handler != nullptr || looper != nullptr;
    if (handler != nullptr) {
        // The handler's looper is looked up at each Invoke: it may join a window later.
        if (looper != nullptr && handler->Looper() != nullptr && handler->Looper() != looper) {
            return B_MISMATCHED_LOOPER;
        }
        fHandler = handler;
        fHandlerToken = handler->Token();
        fLooper = looper;
        return B_OK;
    }
    if (looper != nullptr) {
        fLooper = looper;
        fMessenger = BMessenger(nullptr, looper);
        fUsesMessenger = true;
    }
    return B_OK;
}

status_t BInvoker::SetTarget(BMessenger messenger)
{
    fHandler = nullptr;
    fHandlerToken = -1;
    fLooper = nullptr;
    fMessenger = messenger;
    fUsesMessenger = true;
    fTargetGiven = messenger.IsValid();
    return B_OK;
}

bool BInvoker::IsTargetLocal() const
{
    if (fUsesMessenger) {
        return fMessenger.IsTargetLocal();
    }
    return fHandler != nullptr;
}

BHandler* BInvoker::Target(BLooper** looper) const
{
    if (fUsesMessenger) {
        return fMessenger.Target(looper);
    }
    // A non-null fHandler only shows that a handler was set; the pointer may be stale, so the live
    // one comes from the token.
    BHandler* handler = fHandler != nullptr ? bkit::handlers::Resolve(fHandlerToken) : nullptr;
    if (looper != nullptr) {
        *looper = handler != nullptr ? handler->Looper() : nullptr;
    }
    return handler;
}

BMessenger BInvoker::Messenger() const
{
    if (fUsesMessenger) {
        return fMessenger;
    }
    BHandler* handler = fHandler != nullptr ? bkit::handlers::Resolve(fHandlerToken) : nullptr;
    if (handler == nullptr || handler->Looper() == nullptr) {
        return BMessenger();
    }
    return BMessenger(handler);
}

status_t BInvoker::Invoke(BMessage* message)
{
    BMessage* toSend = message != nullptr ? message : fMessage;
    if (toSend == nullptr) {
        return B_BAD_VALUE;
    }
    if (fUsesMessenger) {
        return fMessenger.SendMessage(toSend);
    }
    // No handler was set, or SetTarget() refused it; one that has since gone, or is in no looper,
    // gives B_BAD_HANDLER below.
    if (fHandler == nullptr) {
        return B_BAD_PORT_ID;
    }
    // The token tells whether the handler still lives; its looper may have changed since.
    BHandler* handler = bkit::handlers::Resolve(fHandlerToken);
    if (handler == nullptr || handler->Looper() == nullptr) {
        return B_BAD_HANDLER;
    }
    status_t status = B_OK;
    BMessenger target(handler, nullptr, &status);
    if (status != B_OK) {
        return status;
    }
    return target.SendMessage(toSend);
}

status_t BInvoker::InvokeOrPostTo(BLooper* fallback, BMessage* message)
{
    if (fTargetGiven) {
        // The qualified call bypasses overrides, so a subclass's Invoke() can call this method
        // without recursing.
        return BInvoker::Invoke(message);
    }
    BMessage* toSend = message != nullptr ? message : fMessage;
    if (toSend == nullptr) {
        return B_BAD_VALUE;
    }
    if (fallback == nullptr) {
        return B_BAD_PORT_ID;
    }
    // Naming fallback as the handler addresses the looper itself; with a null handler
    // PostMessage() would mark the message for the preferred handler.
    return fallback->PostMessage(toSend, fallback);
}
