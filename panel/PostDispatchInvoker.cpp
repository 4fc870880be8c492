#include "PostDispatchInvoker.h"

#include "Constants.h"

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
    if (BLooper* looper = Looper()) {
        looper->DispatchMessage(message, *target);
    }

    int32 key = 0;
    bigtime_t when = 0;
    message->FindInt32("key", &key);
    message->FindInt64("when", &when);

    // A held key repeats as further key-downs without key-ups: those are reported apart, so
    // that the recording keeps one key-down for each press.
    if (message->what == B_KEY_DOWN && message->GetInt32("be:key_repeat", 0) > 0) {
        BMessage repeated(MSG_KEY_REPEATED);
        repeated.AddInt32("key", key);
        repeated.AddInt64("quand", when);
        Invoke(&repeated);
        return B_SKIP_MESSAGE;
    }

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
