/*
 * SignalBridge: SIGTERM, SIGINT and SIGHUP become B_QUIT_REQUESTED for the application.
 *
 * Block() must run in the main thread before any other thread starts, so that every thread
 * inherits the blocked mask; then the bridge's own thread is the only one that takes the three
 * signals, with sigwait(), and posts B_QUIT_REQUESTED to be_app from ordinary code. The thread
 * starts through bkit::KitThread; the destructor wakes it with a SIGTERM aimed at that thread
 * alone, which it takes as the word to stop.
 */
#pragma once

#include <bkit/KitThread.h>

#include <atomic>

namespace veltrana {

class SignalBridge {
public:
    // Blocks SIGTERM, SIGINT and SIGHUP in the calling thread.
    static void Block();

    // Starts the bridge's thread; when no thread can be made, says so in the log and the three
    // signals stay blocked (then only SIGKILL ends the server).
    SignalBridge();
    // Stops the bridge's thread.
    ~SignalBridge();
    SignalBridge(const SignalBridge&) = delete;
    SignalBridge& operator=(const SignalBridge&) = delete;

private:
    void Loop();

    std::atomic<bool> fStopping{false};
    bkit::KitThread fThread;
};

} // namespace veltrana
