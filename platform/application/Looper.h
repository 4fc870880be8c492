/*
 * BLooper: a thread, a message queue and a recursive lock.
 *
 * Run() starts the looper's thread, which takes messages from the queue one at a time. For each
 * message it locks the looper, finds the target handler (the one the message was posted to, or
 * the preferred handler), runs the looper's common filters and then the handler's own filters
 * (each may skip the message or change the target), and calls DispatchMessage(). Dispatch itself
 * runs no filters, so a filter may call it to hand a message to a handler at once.
 *
 * PostMessage() of a message queues a copy; the caller keeps its own message. Posting is safe
 * from any thread; once the looper is gone, posts through a messenger fail with B_BAD_PORT_ID.
 *
 * Quit() must be called with the looper locked. From the looper's own thread it ends the loop
 * after the current message and deletes the looper; from another thread it stops the loop,
 * joins the looper's thread and deletes the looper. A looper that never ran is just deleted.
 */
#pragma once

#include <Handler.h>
#include <OS.h>

#include <memory>

class BMessage;
class BMessageFilter;

namespace bkit {
class LooperPort;
struct LooperPrivate;
} // namespace bkit

enum : int32 { B_NORMAL_PRIORITY = 10, B_DISPLAY_PRIORITY = 15 };
constexpr int32 B_LOOPER_PORT_DEFAULT_CAPACITY = 200;

class BLooper : public BHandler {
public:
    explicit BLooper(const char* name = nullptr, int32 priority = B_NORMAL_PRIORITY,
                     int32 portCapacity = B_LOOPER_PORT_DEFAULT_CAPACITY);
    ~BLooper() override;

    // Posting. A message is copied; handler, when given, must belong to this looper
    // (B_MISMATCHED_LOOPER otherwise). replyTo receives replies to the posted message.
    status_t PostMessage(uint32 command);
    status_t PostMessage(BMessage* message);
    status_t PostMessage(uint32 command, BHandler* handler, BHandler* replyTo = nullptr);
    status_t PostMessage(BMessage* message, BHandler* handler, BHandler* replyTo = nullptr);

    // Hands the message to the handler at once, in the calling thread, with no filters:
    // B_QUIT_REQUESTED sent to the looper itself runs QuitRequested() and, when it agrees,
    // Quit(); every other message goes to handler->MessageReceived().
    virtual void DispatchMessage(BMessage* message, BHandler* handler);
    void MessageReceived(BMessage* message) override;

    // The message being dispatched, owned by the looper; null outside a dispatch.
    BMessage* CurrentMessage() const;
    // Takes the current message over: the caller owns it and the looper will not delete it.
    BMessage* DetachCurrentMessage();

    // Starts the looper's thread; returns its id, or an error.
    virtual thread_id Run();
    virtual void Quit();
    // Default: true.
    virtual bool QuitRequested();

    bool Lock();
    void Unlock();
    status_t LockWithTimeout(bigtime_t timeout);
    bool IsLocked() const;
    thread_id LockingThread() const;
    int32 CountLocks() const;

    // The looper's thread, or -1 before Run().
    thread_id Thread() const;
    // Whether the calling thread is this looper's thread.
    bool IsLooperThread() const;

    // Handlers. The looper does not own added handlers; a looper is its own first handler.
    void AddHandler(BHandler* handler);
    bool RemoveHandler(BHandler* handler);
    int32 CountHandlers() const;
    BHandler* HandlerAt(int32 index) const;
    int32 IndexOf(BHandler* handler) const;

    BHandler* PreferredHandler() const;
    void SetPreferredHandler(BHandler* handler);

    // Common filters run before the handler's own; the looper owns them.
    void AddCommonFilter(BMessageFilter* filter);
    bool RemoveCommonFilter(BMessageFilter* filter);

    // The looper whose thread is calling, or null.
    static BLooper* LooperForThread();

    // Kit-internal: the thread-safe entrance to this looper's queue.
    std::shared_ptr<bkit::LooperPort> Port() const;

protected:
    // Runs the message loop in the calling thread until Quit(); BApplication::Run uses it.
    void RunLoopInCurrentThread();
    // Called in the looper's thread after the loop has ended, before the looper is deleted.
    virtual void LoopEnded() {}

private:
    friend struct bkit::LooperPrivate;
    std::unique_ptr<bkit::LooperPrivate> fState;
};
