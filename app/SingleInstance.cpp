#include "SingleInstance.h"

#include "AppConstants.h"

#include <Messenger.h>

#include <cstdio>

bool SingleInstance::HandOverToRunningCopy()
{
    BMessenger running(STR_APP_SIG, -1);
    if (!running.IsValid())
        return false;
    // A copy that cannot take the request (it is ending) does not count.
    if (running.SendMessage(kMsgBringForward) != B_OK)
        return false;
    std::printf("morvane is already running: its window has been brought forward.\n");
    return true;
}
