/*
 * BHandler: an object that receives messages in the thread of the looper it belongs to.
 *
 * Each handler has a process-wide token so that messengers and queued messages can name it
 * without holding a pointer; a deleted handler's token no longer resolves. A handler owns the
 * filters added to it and deletes them with itself.
 */
#pragma once

#include <List.h>
#include <SupportDefs.h>

#include <string>

class BLooper;
class BMessage;
class BMessageFilter;

class BHandler {
public:
    explicit BHandler(const char* name = nullptr);
    virtual ~BHandler();

    BHandler(const BHandler&) = delete;
    BHandler& operator=(const BHandler&) = delete;

    // Default: passes the message to the next handler, if any; otherwise drops it.
    virtual void MessageReceived(BMessage* message);

    // The looper this handler belongs to, or null.
    BLooper* Looper() const { return fLooper; }

    void SetName(const char* name);
    const char* Name() const { return fName.c_str(); }

    // The handler that gets messages this one does not handle; not owned.
    virtual void SetNextHandler(BHandler* handler);
    BHandler* NextHandler() const { return fNextHandler; }

    // Takes ownership of the filter.
    virtual void AddFilter(BMessageFilter* filter);
    // Gives the ownership of the filter back to the caller; false when it is not installed.
    virtual bool RemoveFilter(BMessageFilter* filter);
    // The installed filters (items are BMessageFilter*, owned by this handler), or null.
    BList* FilterList();

    bool LockLooper();
    status_t LockLooperWithTimeout(bigtime_t timeout);
    void UnlockLooper();

    // The kit's token for this handler, unique in the process for its lifetime.
    int32 Token() const { return fToken; }

private:
    friend class BLooper;

    std::string fName;
    BLooper* fLooper = nullptr;
    BHandler* fNextHandler = nullptr;
    BList fFilters;
    int32 fToken;
};
