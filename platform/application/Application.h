/*
 * BApplication: the process's application object and its main message loop.
 *
 * One per process (be_app). Constructing it checks the signature (an "application/..." MIME
 * type) and registers the application with the roster, so other applications reach it by
 * signature. Run() runs the loop in the calling thread: ReadyToRun() once at the start, then
 * messages until B_QUIT_REQUESTED meets a QuitRequested() that agrees. Before Run() returns,
 * every window still open, and every other looper started while the application object exists,
 * quits in its own thread and is joined, so no kit thread outlives Run().
 *
 * With B_EXCLUSIVE_LAUNCH only one application with the signature runs per user: the
 * constructor first claims the signature (bkit/LaunchClaim.h), and a second application's claim
 * fails, so it does not register and its InitCheck() is B_NAME_IN_USE. The claim is given up
 * when Run() returns or the object is destroyed.
 */
#pragma once

#include <Looper.h>
#include <Messenger.h>

#include <memory>
#include <string>

namespace bkit {
struct ApplicationState;
}

// Launch flags: whether several applications with one signature may run at once.
enum : uint32 {
    B_MULTIPLE_LAUNCH = 0,
    B_EXCLUSIVE_LAUNCH = 1,
};

class BApplication : public BLooper {
public:
    explicit BApplication(const char* signature);
    BApplication(const char* signature, status_t* error);
    BApplication(const char* signature, uint32 launchFlags, status_t* error);
    ~BApplication() override;

    // B_OK when the signature was valid and the application is registered.
    status_t InitCheck() const;
    const char* Signature() const;

    // Runs the loop in the calling thread; returns when the application quits.
    thread_id Run() override;
    void Quit() override;
    // Default: asks every open window, and quits them all when they all agree.
    bool QuitRequested() override;

    virtual void ReadyToRun();
    virtual void AboutRequested();
    virtual void ArgvReceived(int32 argc, char** argv);

    void DispatchMessage(BMessage* message, BHandler* handler) override;
    void MessageReceived(BMessage* message) override;

    // Windows (loopers registered as windows by the interface kit). WindowAt is null when index
    // is out of range; a window owns itself and may quit at any time in its own thread.
    int32 CountWindows() const;
    BLooper* WindowAt(int32 index) const;

private:
    std::unique_ptr<bkit::ApplicationState> fAppState;
};

extern BApplication* be_app;
extern BMessenger be_app_messenger;
