/*
 * Looks the server up in the roster, sends it SIGTERM and waits on a process descriptor for its
 * end.
 */
#include "RunningServer.h"

#include <ServiceProtocol.h>

#include <Messenger.h>

#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace test_support {

bool StopRunningServer(std::chrono::milliseconds timeout)
{
    const team_id team = BMessenger(SERVER_SIGNATURE, SERVER_TEAM).Team();
    if (team <= 0) {
        return true;
    }
    // Opened before the signal, so that the wait stays with this process even if its id is reused.
    const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, team, 0));
    kill(team, SIGTERM);
    if (pidFd < 0) {
        return true;
    }
    pollfd gone{pidFd, POLLIN, 0};
    const bool ended = poll(&gone, 1, static_cast<int>(timeout.count())) == 1;
    close(pidFd);
    return ended;
}

} // namespace test_support
