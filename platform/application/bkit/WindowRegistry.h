/*
 * The loopers that are windows. The interface kit registers each window when it is shown and
 * unregisters it when it quits; the application asks them and quits them at shutdown.
 *
 * Threads and their joining are KitThread's (bkit/KitThread.h), with the shutdown order.
 */
#pragma once

#include <OS.h>
#include <SupportDefs.h>

#include <memory>
#include <vector>

class BLooper;

namespace bkit {

class LooperPort;

// The window must be alive and running (or about to run); the registry does not own it. A
// dialog (an alert) is one that QuitAtOnce closes.
void RegisterWindow(BLooper* window, bool dialog = false);
void UnregisterWindow(BLooper* window);
// A snapshot of the registered windows. The pointers are only safe to use while the windows
// cannot quit (prefer WindowPorts() from another thread).
std::vector<BLooper*> Windows();
// A snapshot of the ports of the registered windows; safe to use after the windows are gone.
std::vector<std::shared_ptr<LooperPort>> WindowPorts();

// The application quits at once, whatever waits for a person (a quit signal, the close of a
// question no window waits behind): every dialog still open is closed in its own thread, so the
// thread waiting for its answer gets none and goes on; a dialog shown from now on closes at once
// (and no other window comes on the screen); and B_QUIT_REQUESTED goes to the application's
// port. Any thread.
void QuitAtOnce(const std::shared_ptr<LooperPort>& application);
// Whether QuitAtOnce was called since the application's loop started (until it has ended).
bool QuittingAtOnce();
// The application's loop starts, or has ended: dialogs wait for their answers again.
void ResetQuitAtOnce();

} // namespace bkit
