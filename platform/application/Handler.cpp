#include <Handler.h>

#include <Looper.h>
#include <Message.h>
#include <MessageFilter.h>
#include <bkit/HandlerRegistry.h>

#include <mutex>
#include <unordered_map>

namespace bkit::handlers {
namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<int32, BHandler*> handlers;
    int32 next = 1;
};

Registry& TheRegistry()
{
    // Never destroyed, so handlers that live in static storage can still unregister.
    static Registry* registry = new Registry;
    return *registry;
}

} // namespace

int32 Register(BHandler* handler)
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Tokens are not reused while any handler holds them; skip the ones in use after a wrap.
    while (r.handlers.count(r.next) != 0 || r.next <= 0) {
        r.next = r.next <= 0 ? 1 : r.next + 1;
    }
    int32 token = r.next;
    r.next = token == INT32_MAX ? 1 : token + 1;
    r.handlers.emplace(token, handler);
    return token;
}

void Unregister(int32 token)
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.handlers.erase(token);
}

BHandler* Resolve(int32 token)
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.handlers.find(token);
    return it == r.handlers.end() ? nullptr : it->second;
}

} // namespace bkit::handlers

BHandler::BHandler(const char* name)
    : fName(name != nullptr ? name : ""), fToken(bkit::handlers::Register(this))
{
}

BHandler::~BHandler()
{
    bkit::handlers::Unregister(fToken);
    // Under the looper's lock, so the loop never looks at a half-removed handler.
    if (BLooper* looper = fLooper; looper != nullptr && looper != this) {
        looper->Lock();
        looper->RemoveHandler(this);
        looper->Unlock();
    }
    for (int32 i = 0; i < fFilters.CountItems(); i++) {
        delete static_cast<BMessageFilter*>(fFilters.ItemAt(i));
    }
    fFilters.MakeEmpty();
}

void BHandler::MessageReceived(BMessage* message)
{
    if (fNextHandler != nullptr && fNextHandler != this) {
        fNextHandler->MessageReceived(message);
        return;
    }
    // The end of the chain: a sender that waits learns that nobody understood the message.
    if (message != nullptr && message->IsSourceWaiting()) {
        message->SendReply(B_MESSAGE_NOT_UNDERSTOOD);
    }
}

void BHandler::SetName(const char* name)
{
    fName = name != nullptr ? name : "";
}

void BHandler::SetNextHandler(BHandler* handler)
{
    fNextHandler = handler;
}

void BHandler::AddFilter(BMessageFilter* filter)
{
    if (filter == nullptr || fFilters.HasItem(filter)) {
        return;
    }
    filter->SetOwner(this, nullptr);
    fFilters.AddItem(filter);
}

bool BHandler::RemoveFilter(BMessageFilter* filter)
{
    if (!fFilters.RemoveItem(filter)) {
        return false;
    }
    filter->SetOwner(nullptr, nullptr);
    return true;
}

BList* BHandler::FilterList()
{
    return fFilters.IsEmpty() ? nullptr : &fFilters;
}

bool BHandler::LockLooper()
{
    BLooper* looper = fLooper;
    if (looper == nullptr || !looper->Lock()) {
        return false;
    }
    // The handler may have moved while the lock was awaited.
    if (fLooper != looper) {
        looper->Unlock();
        return false;
    }
    return true;
}

status_t BHandler::LockLooperWithTimeout(bigtime_t timeout)
{
    BLooper* looper = fLooper;
    if (looper == nullptr) {
        return B_BAD_VALUE;
    }
    status_t status = looper->LockWithTimeout(timeout);
    if (status != B_OK) {
        return status;
    }
    if (fLooper != looper) {
        looper->Unlock();
        return B_MISMATCHED_LOOPER;
    }
    return B_OK;
}

void BHandler::UnlockLooper()
{
    if (fLooper != nullptr) {
        fLooper->Unlock();
    }
}
