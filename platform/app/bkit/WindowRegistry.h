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

// The window must be alive and running (or about to run); the registry does not own it.
void RegisterWindow(BLooper* window);
void UnregisterWindow(BLooper* window);
// A snapshot of the registered windows. The pointers are only safe to use while the windows
// cannot quit (prefer WindowPorts() from another thread).
std::vector<BLooper*> Windows();
// A snapshot of the ports of the registered windows; safe to use after the windows are gone.
std::vector<std::shared_ptr<LooperPort>> WindowPorts();

} // namespace bkit
