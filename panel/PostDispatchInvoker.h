/*
 * PostDispatchInvoker: a message filter that lets its handler take a message first and then
 * reports it.
 *
 * Installed on the typing field's text view for B_KEY_DOWN and B_KEY_UP. For each such message
 * it has the looper dispatch the message to its handler at once, so the text view has inserted
 * the character before anyone hears of it; then it copies "key" and "when" into its own message
 * (as "key" and "quand", replaced in place after the first event, so the message never grows)
 * and invokes it. The key message itself is then skipped, so it is not dispatched twice. A
 * key-down that a held key repeated ("be:key_repeat") is reported as MSG_KEY_REPEATED instead,
 * in a message of its own, and leaves the filter's message as it was.
 */
#pragma once

#include <Invoker.h>
#include <MessageFilter.h>

class PostDispatchInvoker : public BMessageFilter, public BInvoker {
public:
    // Filters messages of code what. Takes ownership of message; handler (not owned) is the
    // target, in looper when given, else in the handler's own looper.
    PostDispatchInvoker(uint32 what, BMessage* message, BHandler* handler,
                        BLooper* looper = nullptr);
    ~PostDispatchInvoker() override;

    // Always B_SKIP_MESSAGE: the message has been dispatched here already.
    filter_result Filter(BMessage* message, BHandler** target) override;
};
