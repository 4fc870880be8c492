/*
 * The thread-safe entrance to one looper's queue.
 *
 * A port is shared (std::shared_ptr) between its looper and every messenger that names it, so
 * it outlives the looper: once the looper closes it, posts fail with B_BAD_PORT_ID and the
 * looper pointer it hands out becomes null. Messages still queued at close are deleted, which
 * answers B_NO_REPLY to any sender waiting on them.
 *
 * The port also holds the one state that says where the looper's loop is (LoopState); every
 * question of whether a looper runs, quits or has ended is answered from it, under the port's
 * lock, and its transitions decide which thread deletes the looper.
 *
 * The queue is bounded, in messages and in the bytes its messages hold: a post past either
 * bound is refused with B_WOULD_BLOCK and the message deleted, so a flood of messages from
 * another application costs a refusal to its sender, never unbounded memory. A post to the
 * front (the kit's own messages) is never refused.
 */
#pragma once

#include <Message.h>
#include <OS.h>
#include <SupportDefs.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

class BLooper;

namespace bkit {

// Where a looper's loop is. The order matters: every state from kQuitting on means the loop
// ends, or has ended, for good.
enum class LoopState : uint8 {
    kIdle,      // never ran
    kRunning,   // the loop takes messages
    kQuitAsked, // the application asked the loop to call Quit() in its own thread
    kQuitting,  // Quit() was accepted in the looper's thread: the loop ends after this message
    kStopping,  // stopped from another thread, which deletes the looper
    kEnded,     // the loop ended by itself; its own thread cleans up and deletes the looper
    kClosed,    // the looper is gone: posts fail with B_BAD_PORT_ID
};

class LooperPort {
public:
    explicit LooperPort(BLooper* looper);
    ~LooperPort();

    LooperPort(const LooperPort&) = delete;
    LooperPort& operator=(const LooperPort&) = delete;

    static constexpr size_t kDefaultMaxMessages = 10000;
    static constexpr size_t kDefaultMaxBytes = 64 * 1024 * 1024;

    // Queues the message (transfer full). B_BAD_PORT_ID once the port is closed, B_WOULD_BLOCK
    // when the queue is full; the message is deleted then. With front, the message goes ahead of
    // everything queued, whatever the bounds.
    status_t Post(std::unique_ptr<BMessage> message, bool front = false);

    // Changes the bounds; messages already queued stay.
    void SetLimits(size_t maxMessages, size_t maxBytes);
    // How many messages, and how many bytes, the queue holds.
    size_t QueuedMessages() const;
    size_t QueuedBytes() const;

    // Looper side: waits for the next message. Returns null once the loop is no longer in
    // kRunning (or the port is closed), so the loop can look at the state.
    std::unique_ptr<BMessage> Next();

    // Refuses further posts and deletes every queued message (kClosed).
    void Close();
    bool IsOpen() const;

    // The looper, while the port is open; null afterwards. The caller must make sure the looper
    // is not being deleted while it uses the pointer.
    BLooper* Looper() const;

    // The token of the looper itself, to address a message to the looper and not to its
    // preferred handler.
    int32 LooperToken() const { return fLooperToken; }

    // The thread that runs the looper's loop, or -1.
    thread_id Thread() const { return fThread.load(std::memory_order_acquire); }
    void SetThread(thread_id thread) { fThread.store(thread, std::memory_order_release); }

    LoopState State() const;
    // The loop starts (or, for the application, starts again): any state but kClosed becomes
    // kRunning.
    void MarkRunning();
    // The loop never started after all: back to kIdle.
    void MarkIdle();
    // Asks the loop to call Quit() in its own thread, as the application does at shutdown with
    // the windows that are still open (kRunning -> kQuitAsked). False when the loop is no longer
    // running.
    bool RequestQuit();
    // A Quit() the loop called for RequestQuit() that did not end the loop leaves it running
    // (kQuitAsked -> kRunning).
    void Resume();
    // Quit() accepted in the looper's own thread: the loop ends after the current message.
    void MarkQuitting();
    // Stops the loop from another thread. True when the caller now deletes the looper; false
    // when the loop has already ended by itself (its own thread deletes it) or was stopped.
    bool Stop();
    // Called by the loop's thread once the loop has returned. True when that thread deletes the
    // looper (kEnded); false when another thread stopped it and deletes it.
    bool EndLoop();
    // Whether the loop ends or has ended for good (kQuitting and after).
    bool IsQuitting() const;

private:
    mutable std::mutex fMutex;
    std::condition_variable fCondition;
    struct Queued {
        std::unique_ptr<BMessage> message;
        size_t bytes = 0;
    };
    std::deque<Queued> fQueue;
    size_t fQueuedBytes = 0;
    size_t fMaxMessages = kDefaultMaxMessages;
    size_t fMaxBytes = kDefaultMaxBytes;
    BLooper* fLooper;
    const int32 fLooperToken;
    std::atomic<thread_id> fThread{-1};
    LoopState fState = LoopState::kIdle;
};

} // namespace bkit
