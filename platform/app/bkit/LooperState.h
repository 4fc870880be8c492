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

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class BApplication;
class BHandler;
class BLooper;
class BMessage;
class BMessageFilter;

namespace bkit {

class LooperPort;

// The kernel id of the calling thread.
thread_id CurrentThread();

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

struct LooperState {
    explicit LooperState(BLooper* looper);

    static LooperState& Of(const BLooper* looper);

    RecursiveLock lock;
    std::shared_ptr<LooperPort> port;
    std::vector<BHandler*> handlers;
    BHandler* preferred = nullptr;
    BList commonFilters;

    BMessage* current = nullptr;
    bool currentDetached = false;

    // The thread runs Run()'s loop; -1 before Run().
    std::atomic<thread_id> thread{-1};
    bool started = false;
    // Set by Quit() from another thread: the loop stops without deleting the looper.
    std::atomic<bool> stopRequested{false};
    // Set by Quit() from the looper's own thread: the loop ends after the current message.
    std::atomic<bool> quitting{false};

    // Decides, under endMutex, who deletes a looper whose loop ends: the looper's own thread
    // (ending set first) or the thread that stopped it (stopRequested set first).
    std::mutex endMutex;
    bool ending = false;

    // Runs the loop in the calling thread until the looper quits or is stopped.
    static void RunLoop(BLooper* looper);
    // Handles one message: lock, target, filters, dispatch, delete.
    static void HandleMessage(BLooper* looper, std::unique_ptr<BMessage> message);
};

// Keeps a joinable handle for every looper thread, so that the application can join the
// threads of loopers that quit by themselves.
namespace threads {
// Starts a thread that runs body; returns its kernel id, or an error.
thread_id Start(std::function<void()> body);
// Called by a looper thread whose loop has ended: from now on it only cleans up and returns,
// so JoinEndedLooperThreads() joins it too.
void MarkEnding();
} // namespace threads

} // namespace bkit
