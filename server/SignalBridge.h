// SignalBridge: SIGTERM, SIGINT and SIGHUP become B_QUIT_REQUESTED for the application.
//
// Block() must run in the main thread before any other thread starts, so that every thread
// inherits the blocked mask; then the bridge's own thread is the only one that takes the three
// signals, with sigwait(), and posts B_QUIT_REQUESTED to be_app from ordinary code.
#pragma once

#include <atomic>
#include <pthread.h>
#include <thread>

namespace veltrana {

class SignalBridge {
public:
    // Blocks SIGTERM, SIGINT and SIGHUP in the calling thread.
    static void Block();

    SignalBridge();
    // Stops the bridge's thread.
    ~SignalBridge();
    SignalBridge(const SignalBridge&) = delete;
    SignalBridge& operator=(const SignalBridge&) = delete;

private:
    void Loop();

    std::atomic<bool> fStopping{false};
    std::thread fThread;
};

} // namespace veltrana
