/*
 * Stores the criteria and the hook of a message filter, and the links to whatever it is attached
 * to. Filter() never tests the criteria itself: whoever calls it has to compare the message with
 * them first, through the accessors. SetOwner() sets the links that Looper() later resolves.
 */
#include <MessageFilter.h>

#include <Handler.h>

BMessageFilter::BMessageFilter(filter_hook func) : fHook(func) {}

// Clearing fFiltersAny is what makes fWhat count; 0 is a possible code, so fWhat alone can't say
// "any command".
BMessageFilter::BMessageFilter(uint32 what, filter_hook func)
    : fWhat(what), fFiltersAny(false), fHook(func)
{
}

BMessageFilter::BMessageFilter(message_delivery delivery, message_source source, filter_hook func)
    : fDelivery(delivery), fSource(source), fHook(func)
{
}

BMessageFilter::BMessageFilter(message_delivery delivery, message_source source, uint32 what,
                               filter_hook func)
    : fWhat(what), fFiltersAny(false), fDelivery(delivery), fSource(source), fHook(func)
{
}

// A copy filters the same messages but belongs to nobody yet.
BMessageFilter::BMessageFilter(const BMessageFilter& other)
    : fWhat(other.fWhat), fFiltersAny(other.fFiltersAny), fDelivery(other.fDelivery),
      fSource(other.fSource), fHook(other.fHook)
{
}

// Leaves fOwner and fLooper alone, so an attached filter stays attached where it was while its
// criteria and hook change.
BMessageFilter& BMessageFilter::operator=(const BMessageFilter& other)
{
    fWhat = other.fWhat;
    fFiltersAny = other.fFiltersAny;
    fDelivery = other.fDelivery;
    fSource = other.fSource;
    fHook = other.fHook;
    return *this;
}

BMessageFilter::~BMessageFilter() = default;

filter_result BMessageFilter::Filter(BMessage* message, BHandler** target)
{
    if (fHook != nullptr) {
        return fHook(message, target, this);
    }
    return B_DISPATCH_MESSAGE;
}

BLooper* BMessageFilter::Looper() const
{
    // A handler's filter follows its handler into whatever looper it is added to.
    if (fLooper != nullptr) {
        return fLooper;
    }
    return fOwner != nullptr ? fOwner->Looper() : nullptr;
}

void BMessageFilter::SetOwner(BHandler* owner, BLooper* looper)
{
    fOwner = owner;
    fLooper = looper;
}
