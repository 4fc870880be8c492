#include "SignalBridge.h"

#include "Log.h"

#include <AppDefs.h>
#include <Application.h>

#include <csignal>

namespace veltrana {

namespace {

sigset_t QuitSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

void SignalBridge::Block()
{
    sigset_t set = QuitSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalBridge::SignalBridge() : fThread(&SignalBridge::Loop, this) {}

SignalBridge::~SignalBridge()
{
    fStopping = true;
    pthread_kill(fThread.native_handle(), SIGTERM);
    fThread.join();
}

void SignalBridge::Loop()
{
    sigset_t set = QuitSignals();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) {
            continue;
        }
        if (fStopping) {
            return;
        }
        Log("%s received, quitting", signal == SIGTERM  ? "SIGTERM"
                                     : signal == SIGINT ? "SIGINT"
                                                        : "SIGHUP");
        if (be_app != nullptr) {
            be_app->PostMessage(B_QUIT_REQUESTED);
        }
    }
}

} // namespace veltrana
