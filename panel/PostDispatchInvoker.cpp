#include "PostDispatchInvoker.h"

#include <Looper.h>
#include <Message.h>

PostDispatchInvoker::PostDispatchInvoker(uint32 what, BMessage* message, BHandler* handler,
                                         BLooper* looper)
    : BMessageFilter(what), BInvoker(message, handler, looper)
{
}

PostDispatchInvoker::~PostDispatchInvoker() = default;

filter_result PostDispatchInvoker::Filter(BMessage* message, BHandler** target)
{
    // The handler takes the key first, so the field's text has changed before the report.
    if (BLooper* looper = Looper())
        looper->DispatchMessage(message, *target);

    int32 key = 0;
    bigtime_t when = 0;
    message->FindInt32("key", &key);
    message->FindInt64("when", &when);

    BMessage* report = Message();
    if (report != nullptr) {
        if (report->ReplaceInt32("key", key) != B_OK) {
            report->AddInt32("key", key);
            report->AddInt64("quand", when);
        } else {
            report->ReplaceInt64("quand", when);
        }
        Invoke();
    }
    return B_SKIP_MESSAGE;
}
