/*
 * ClientInbox: an application that collects the notifications the server sends it.
 *
 * It registers under the given signature, runs its loop in a thread of its own, and keeps
 * every message it receives in arrival order. Wait() blocks until a message with one of the
 * given codes has arrived, or the deadline passes.
 */
#pragma once

#include <Application.h>
#include <Message.h>

#include <condition_variable>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <thread>

namespace eval {

class ClientInbox : public BApplication {
public:
    explicit ClientInbox(const char* signature);
    ~ClientInbox() override;

    // Starts the loop in a thread; returns once it runs.
    void Start();
    // Asks the loop to quit and joins its thread. The object must then be deleted by the caller
    // (the application does not delete itself).
    void Stop();

    void ReadyToRun() override;
    void MessageReceived(BMessage* message) override;

    // Takes the oldest message whose code is one of `codes` into `out` (the caller's); false
    // after `timeout`.
    bool Wait(std::initializer_list<uint32> codes, bigtime_t timeout, BMessage* out);
    // Messages received and not yet taken.
    size_t Pending();

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    std::deque<BMessage> fMessages;
    bool fReady = false;
    std::thread fThread;
};

} // namespace eval
