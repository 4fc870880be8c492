/*
 * The thread-safe entrance to one looper's queue.
 *
 * A port is shared (std::shared_ptr) between its looper and every messenger that names it, so
 * it outlives the looper: once the looper closes it, posts fail with B_BAD_PORT_ID and the
 * looper pointer it hands out becomes null. Messages still queued at close are deleted, which
 * answers B_NO_REPLY to any sender waiting on them.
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

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

class BLooper;

namespace bkit {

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

    // Looper side: waits for the next message. Returns null when woken by Wake() or when the
    // port is closed, so the looper can look at its own flags.
    std::unique_ptr<BMessage> Next();
    void Wake();

    // Refuses further posts and deletes every queued message.
    void Close();
    bool IsOpen() const;

    // The looper, while the port is open; null afterwards. The caller must make sure the looper
    // is not being deleted while it uses the pointer.
    BLooper* Looper() const;

    // The token of the looper itself, to address a message to the looper and not to its
    // preferred handler.
    int32 LooperToken() const { return fLooperToken; }

    // The thread that runs the looper's loop, or -1.
    thread_id Thread() const;
    void SetThread(thread_id thread);

    // Set by the looper when Quit() has been accepted: the loop ends after the current message.
    bool IsQuitting() const;
    void SetQuitting();

    // Asks the loop to call Quit() in its own thread, as the application does at shutdown
    // with the windows that are still open.
    void RequestQuit();
    // Whether RequestQuit() was called since the last call; clears the request.
    bool TakeQuitRequest();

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
    thread_id fThread = -1;
    bool fOpen = true;
    bool fWoken = false;
    bool fQuitting = false;
    bool fQuitWanted = false;
};

} // namespace bkit
