#include "SingleInstance.h"

#include "AppConstants.h"

#include <Messenger.h>

#include <cstdio>
#include <thread>

bool SingleInstance::HandOverToRunningCopy(std::chrono::milliseconds timeout)
{
    // The holder registers right after its claim; a lookup that finds nothing is tried again.
    constexpr auto kRetry = std::chrono::milliseconds(20);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        BMessenger running(STR_APP_SIG, -1);
        // A copy that cannot take the request (it is ending) does not count.
        if (running.IsValid() && running.SendMessage(kMsgBringForward) == B_OK) {
            std::printf("morvane is already running: its window has been brought forward.\n");
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kRetry);
    }
}
