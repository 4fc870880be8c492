/*
 * The loopers that are windows. The interface kit registers each window when it is shown and
 * unregisters it when it quits; the application asks them and quits them at shutdown.
 *
 * Threads: every thread that BLooper::Run() starts is kept as a joinable handle by the kit, so
 * a window that quits by itself (Quit() from its own thread ends its loop and deletes it) does
 * not leave a detached thread behind. At shutdown the application posts B_QUIT_REQUESTED to
 * each registered window, waits for the ones that agree with JoinLooperThread() (holding no
 * lock), quits whatever is still registered, and finally calls JoinEndedLooperThreads(), so
 * that no window thread outlives BApplication::Run().
 */
#pragma once

#include <OS.h>
#include <SupportDefs.h>

#include <functional>
#include <memory>
#include <vector>

class BLooper;

namespace bkit {

class LooperPort;

// The window must be alive and running (or about to run); the registry does not own it.
void RegisterWindow(BLooper* window);
void UnregisterWindow(BLooper* window);
// A snapshot of the registered windows. The pointers are only safe to use while the windows
// cannot quit (prefer WindowPorts() from another thread).
std::vector<BLooper*> Windows();
// A snapshot of the ports of the registered windows; safe to use after the windows are gone.
std::vector<std::shared_ptr<LooperPort>> WindowPorts();

// Waits until the looper thread with this id has ended and joins it. B_BAD_THREAD_ID when the
// kit knows no such thread (it was joined already), B_NOT_ALLOWED from that very thread.
status_t JoinLooperThread(thread_id thread);
// Joins every looper thread whose loop has ended (it may still be cleaning up: LoopEnded() and
// deleting its looper); never waits on a running loop.
void JoinEndedLooperThreads();
// The number of looper threads the kit has started and not joined yet.
int32 CountLooperThreads();

// Work that must end with the application's loop, such as the display thread a backend made on
// first use: BApplication::Run() calls each hook once, in the order added, after the windows and
// the listener have stopped and before it returns.
void AtLoopEnd(std::function<void()> hook);
void RunLoopEndHooks();

} // namespace bkit
