/*
 * KitThread: every thread of the kit, from start to join.
 *
 * Starting. Every thread the kit or a program on it starts goes through here: a looper's
 * thread (BLooper::Run), the application's loop in the calling thread (RunHere), the listener
 * of messages from other applications, the display thread, the server's training worker,
 * notification senders and signal bridge, and the application's server starter
 * (KitThread::Start). Each body runs behind one exception
 * barrier: an exception that escapes it is reported on standard error with the thread's name
 * and ends that thread's work; it never reaches std::terminate. The body's owner still sees the
 * thread end and joins it as usual.
 *
 * The table. Every started thread has a record in one table until it is joined. A KitThread
 * object owns its thread and joins it (Join, or its destructor). A looper's thread is kept by
 * the table instead, because a looper that quits in its own thread deletes itself: the thread
 * that quits it from outside joins it by id (JoinKept), and the application joins the rest
 * (JoinFinished) once their loops have ended. A record goes running -> finishing (the loop has
 * ended, only clean-up is left, so joining it cannot wait on a loop) -> done.
 *
 * Shutdown order (BApplication::Run, in the application's thread, once its loop has ended):
 *   1. every window still open is asked to quit in its own thread, and its thread is joined;
 *   2. every other looper started while the application object exists (a plain looper) that
 *      still runs is asked to quit in its own thread, and joined; then every looper thread
 *      whose loop has ended is joined (a looper started before the application object is its
 *      owner's, who quits it);
 *   3. the roster's registration is removed, which stops and joins the listener;
 *   4. the loop-end hooks run, once each, in the order added (the display backend installed
 *      for the loop is uninstalled there, which joins the display thread);
 *   5. Run() returns; no looper, listener or display thread is left. Threads a program owns
 *      are joined by their owner: the server's training worker in its QuitRequested, the
 *      application's server starter when main ends.
 *
 * Lock order (a thread holding one may take only those below it):
 *   1. a looper's lock (a thread gives its whole hold on its own looper away before it waits
 *      for another looper's answer, so two loopers never wait on each other's lock);
 *   2. the window registry's lock (it asks the ports whether they are open), the roster's lock
 *      (registering starts the listener, which takes this table's lock), the window placement's
 *      order lock (held while a window is placed and shown; the one exception to this order:
 *      the window being shown is locked under it, and a thread holding it waits only for the
 *      display thread and that window);
 *   3. leaves, under which nothing else is taken: a looper port's lock, this table's lock, the
 *      loop-end hooks' lock, the display backend's slot lock, the handler registry's lock, a
 *      reply wait's lock, the window placement's table lock.
 * No thread joins another while holding a lock the other may still take: Quit() from outside
 * gives the looper's lock away before it joins that looper's thread, and no join happens under
 * the locks of 2 and 3. (A modal alert's caller keeps its own window locked while it waits
 * for the alert's thread, which never takes that lock.)
 *
 * Contracts. Debug builds check the thread contracts the headers state with
 * BKIT_ASSERT_CONTRACT ("called with the looper locked", "display thread only"): a broken one
 * prints the contract and aborts. Release builds check nothing.
 */
#pragma once

#include <OS.h>
#include <SupportDefs.h>

#include <functional>
#include <memory>

namespace bkit {

// The kernel id of the calling thread.
thread_id CurrentThread();

// Prints the contract that was broken, and where, and aborts (debug builds).
[[noreturn]] void ContractBroken(const char* contract, const char* file, int line);

#ifdef NDEBUG
#define BKIT_ASSERT_CONTRACT(condition, contract) ((void)0)
#else
#define BKIT_ASSERT_CONTRACT(condition, contract)                                                  \
    ((condition) ? (void)0 : ::bkit::ContractBroken(contract, __FILE__, __LINE__))
#endif

struct ThreadRecord;

class KitThread {
public:
    KitThread();
    // Joins the thread if it still runs.
    ~KitThread();
    KitThread(const KitThread&) = delete;
    KitThread& operator=(const KitThread&) = delete;

    // Starts a thread owned by this object that runs body behind the barrier. B_NOT_ALLOWED
    // when one was started and not joined yet; B_NO_MEMORY when no thread can be made. The
    // name (transfer none) is copied.
    status_t Start(const char* name, std::function<void()> body);
    // Waits for the thread to end and joins it. Does nothing when there is no thread, and
    // returns B_NOT_ALLOWED from the thread itself.
    status_t Join();
    // Whether a thread was started and not joined yet.
    bool IsJoinable() const;
    // The thread's kernel id, or -1.
    thread_id Id() const;
    // Whether the calling thread is this one.
    bool IsCaller() const;

    // A thread kept by the table (a looper's); returns its kernel id, or an error. It also joins
    // the kept threads whose bodies have returned, never one that is still finishing: the
    // caller may hold locks such a thread waits for.
    static thread_id StartKept(const char* name, std::function<void()> body);
    // Waits until the kept thread with this id has ended and joins it. B_BAD_THREAD_ID when the
    // table knows no such thread (it was joined already), B_NOT_ALLOWED from that very thread.
    static status_t JoinKept(thread_id thread);
    // Joins every kept thread that is finishing or done; never waits on a running loop.
    static void JoinFinished();
    // The number of kept threads started and not joined yet.
    static int32 CountKept();
    // Called by a kept thread whose loop has ended: from now on it only cleans up.
    static void MarkFinishing();

    // Runs body in the calling thread behind the barrier, with the thread in the table while it
    // runs (the application's loop). False when the body ended by an exception.
    static bool RunHere(const char* name, const std::function<void()>& body);

    // Work that must end with the application's loop: BApplication::Run() calls each hook once,
    // in the order added, at step 4 of the shutdown order.
    static void AtLoopEnd(std::function<void()> hook);
    static void RunLoopEndHooks();

private:
    std::shared_ptr<ThreadRecord> fRecord;
};

} // namespace bkit
