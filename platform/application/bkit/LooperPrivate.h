/*
 * The private state of a looper, and the helpers the rest of the kit uses on it.
 *
 * The lock is recursive: the owning thread may take it again, and each Lock() needs its
 * Unlock(). A thread that must wait on another looper gives its whole hold on its own looper
 * away first (ReleaseAll) and takes it back afterwards (Reacquire), so two loopers waiting on
 * each other never deadlock on their locks.
 */
#pragma once

#include <List.h>
#include <OS.h>
#include <SupportDefs.h>
#include <bkit/KitThread.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class BApplication;
class BHandler;
class BLooper;
class BMessage;
class BMessageFilter;

namespace bkit {

class LooperPort;

class RecursiveLock {
public:
    status_t Lock(bigtime_t timeout = B_INFINITE_TIMEOUT);
    // Does nothing when the calling thread does not hold the lock.
    void Unlock();
    bool IsHeldByCaller() const;
    thread_id Owner() const;
    int32 Count() const;
    // Gives up every nested hold of the calling thread; returns how many it had.
    int32 ReleaseAll();
    // Takes the lock back with the given nesting count (nothing when count is 0).
    void Reacquire(int32 count);

private:
    mutable std::mutex fMutex;
    std::condition_variable fCondition;
    thread_id fOwner = -1;
    int32 fCount = 0;
};

struct LooperPrivate {
    explicit LooperPrivate(BLooper* looper);

    static LooperPrivate& Of(const BLooper* looper);

    RecursiveLock lock;
    std::shared_ptr<LooperPort> port;
    std::vector<BHandler*> handlers;
    BHandler* preferred = nullptr;
    BList commonFilters;

    BMessage* current = nullptr;
    bool currentDetached = false;

    // Where the loop is, and the loop's thread, live in the port (LoopState).

    // Runs the loop in the calling thread until the looper quits or is stopped.
    static void RunLoop(BLooper* looper);
    // Handles one message: lock, target, filters, dispatch, delete.
    static void HandleMessage(BLooper* looper, std::unique_ptr<BMessage> message);

    // The ports of the loopers started by Run() while an application object existed (the
    // application's own loopers), taken out of the list; BApplication::Run quits and joins those
    // still running at shutdown. Loopers started before the application belong to their owner.
    static std::vector<std::shared_ptr<LooperPort>> TakeApplicationLoopers();
};

} // namespace bkit
