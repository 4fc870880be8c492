/*
 * Runs a private Xvfb server for tests and learns from the server itself which display it got.
 * Start launches the program with one end of a pipe and reads the display number from the other,
 * and fDisplay is set once that number is complete. Stop ends the process and clears the name, and
 * the destructor calls it.
 */
#include "XvfbServer.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace e2e {

namespace {

// Tries fixed directories in order and takes the first executable match; PATH is not consulted. An
// empty result means that there is none.
std::string FindXvfb()
{
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const std::string path = std::string(dir) + "/Xvfb";
        if (access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return {};
}

} // namespace

XvfbServer::~XvfbServer()
{
    Stop();
}

bool XvfbServer::Start(const std::string& logPath, std::string* error,
                       std::chrono::milliseconds timeout)
{
    const std::string xvfb = FindXvfb();
    if (xvfb.empty()) {
        if (error != nullptr) {
            *error = "Xvfb is not installed (Debian: xvfb)";
        }
        return false;
    }
    // Xvfb writes the display number it chose to this pipe once it accepts clients. The
    // write end must survive exec: it is made without close-on-exec.
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        if (error != nullptr) {
            *error = "pipe: " + std::string(std::strerror(errno));
        }
        return false;
    }
    // The read end is for this process alone, so it is closed when Xvfb is executed.
    fcntl(pipeFds[0], F_SETFD, FD_CLOEXEC);
    const std::vector<std::string> args = {
        "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
        "-noreset"};
    const bool started = fProcess.Start(xvfb, args, {}, logPath, logPath, error);
    // Xvfb has its own copy by now. Were this one kept open, the read below would not see the end
    // of the pipe when Xvfb dies, and Start would sit out the whole timeout.
    close(pipeFds[1]);
    if (!started) {
        close(pipeFds[0]);
        return false;
    }

    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool done = false;
    while (!done) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd p{pipeFds[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            // A timeout or an interrupted poll goes back to the top, where the time left decides.
            continue;
        }
        char buffer[32];
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0) {
            break; // Xvfb ended without a display
        }
        // The number may arrive in pieces, so digits are gathered across reads until the newline:
        // "9" followed by "9\n" gives display ":99". Without the newline the number could be cut
        // short, so it is not accepted.
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] == '\n') {
                done = true;
            } else if (buffer[i] >= '0' && buffer[i] <= '9') {
                number += buffer[i];
            }
        }
    }
    close(pipeFds[0]);
    if (!done || number.empty()) {
        if (error != nullptr) {
            *error = "Xvfb did not report a display (see " + logPath + ")";
        }
        // After a timeout Xvfb may still be running, so it is stopped before the failure is
        // reported.
        fProcess.Stop(SIGKILL, std::chrono::seconds(2));
        return false;
    }
    fDisplay = ":" + number;
    return true;
}

void XvfbServer::Stop()
{
    fProcess.Stop(SIGTERM, std::chrono::seconds(5));
    fDisplay.clear();
}

} // namespace e2e
