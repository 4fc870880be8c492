/*
 * BMessageFilter: looks at messages before their handler does. A filter belongs to one handler
 * (or one looper's common list), which owns it.
 */
#pragma once

#include <SupportDefs.h>

class BHandler;
class BLooper;
class BMessage;

enum filter_result { B_SKIP_MESSAGE = 0, B_DISPATCH_MESSAGE = 1 };

enum message_delivery { B_ANY_DELIVERY, B_DROPPED_DELIVERY, B_PROGRAMMED_DELIVERY };
enum message_source { B_ANY_SOURCE, B_REMOTE_SOURCE, B_LOCAL_SOURCE };

class BMessageFilter;
using filter_hook = filter_result (*)(BMessage* message, BHandler** target, BMessageFilter* filter);

class BMessageFilter {
public:
    // Filters every message.
    explicit BMessageFilter(filter_hook func = nullptr);
    // Filters the messages with this what code.
    explicit BMessageFilter(uint32 what, filter_hook func = nullptr);
    BMessageFilter(message_delivery delivery, message_source source, filter_hook func = nullptr);
    BMessageFilter(message_delivery delivery, message_source source, uint32 what,
                   filter_hook func = nullptr);
    BMessageFilter(const BMessageFilter& other);
    BMessageFilter& operator=(const BMessageFilter& other);
    virtual ~BMessageFilter();

    // Called for each matching message with the handler it goes to; may change *target.
    // The default calls the hook function, or returns B_DISPATCH_MESSAGE.
    virtual filter_result Filter(BMessage* message, BHandler** target);

    bool FiltersAnyCommand() const { return fFiltersAny; }
    uint32 Command() const { return fWhat; }
    message_delivery MessageDelivery() const { return fDelivery; }
    message_source MessageSource() const { return fSource; }
    filter_hook FilterFunction() const { return fHook; }

    // The looper of the handler this filter is attached to, or null.
    BLooper* Looper() const;

private:
    friend class BHandler;
    friend class BLooper;

    void SetOwner(BHandler* owner, BLooper* looper);

    uint32 fWhat = 0;
    bool fFiltersAny = true;
    message_delivery fDelivery = B_ANY_DELIVERY;
    message_source fSource = B_ANY_SOURCE;
    filter_hook fHook = nullptr;
    BHandler* fOwner = nullptr;
    BLooper* fLooper = nullptr;
};
