/*
 * The loopers that are windows. The interface kit registers each window when it is shown and
 * unregisters it when it quits; the application asks them and quits them at shutdown.
 */
#pragma once

#include <vector>

class BLooper;

namespace bkit {

void RegisterWindow(BLooper* window);
void UnregisterWindow(BLooper* window);
// A snapshot of the registered windows.
std::vector<BLooper*> Windows();

} // namespace bkit
