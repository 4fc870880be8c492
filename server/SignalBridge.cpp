#include "SignalBridge.h"

#include "Log.h"

#include <AppDefs.h>
#include <Application.h>
#include <Errors.h>

#include <csignal>
#include <unistd.h>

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

SignalBridge::SignalBridge()
{
    if (status_t status = fThread.Start("signal bridge", [this] { Loop(); }); status != B_OK) {
        LogError("cannot start the signal bridge: %s", bkit::StatusText(status));
    }
}

SignalBridge::~SignalBridge()
{
    if (!fThread.IsJoinable()) {
        return;
    }
    fStopping = true;
    // Aimed at the bridge's thread, so that no other thread (all block the signal) can take it.
    ::tgkill(::getpid(), fThread.Id(), SIGTERM);
    fThread.Join();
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
