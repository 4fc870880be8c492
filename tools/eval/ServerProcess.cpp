/*
 * Runs the server as a child and learns that it is ready through a pipe: the child inherits the
 * write end and is told its number on the command line. One byte means ready, while end of file
 * means that the child is gone. Start() returns true only after that byte, and a child that fails
 * to become ready is killed before it returns. Stopping, waiting and reaping are left to fChild,
 * with timeouts converted from microseconds.
 */
#include "ServerProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <unistd.h>

namespace eval {

namespace {

std::chrono::milliseconds Milliseconds(bigtime_t microseconds)
{
    // Rounds towards zero, so a timeout below 1000 microseconds becomes no wait at all.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::microseconds(microseconds));
}

} // namespace

ServerProcess::~ServerProcess()
{
    Stop(10 * 1000 * 1000);
}

bool ServerProcess::Start(const std::string& path, const std::string& rosterFolder,
                          const std::string& stateFolder, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment, const std::string& logPath,
                          bigtime_t timeout, std::string* why)
{
    int ready[2];
    // Both ends close on exec, so the read end does not leak into the server; the write end is let
    // through explicitly when the child starts.
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        *why = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    std::vector<std::string> args = {"--state-dir", stateFolder, "--ready-fd",
                                     std::to_string(ready[1])};
    args.insert(args.end(), arguments.begin(), arguments.end());
    process::ChildProcess::Environment env;
    // With no folder given, the variable is not touched, and a value in this process's environment
    // still reaches the child.
    if (!rosterFolder.empty()) {
        env.emplace_back("BKIT_ROSTER_DIR", rosterFolder);
    }
    for (const std::string& variable : environment) {
        // Only the first '=' separates, so "A=b=c" sets A to "b=c"; an entry without one is set to
        // an empty value.
        const size_t equals = variable.find('=');
        env.emplace_back(variable.substr(0, equals),
                         equals == std::string::npos ? std::string() : variable.substr(equals + 1));
    }
    // The child keeps only the write end of the ready pipe across exec.
    const bool started = fChild.Start(path, args, env, "", logPath, why, ready[1]);
    ::close(ready[1]);
    if (!started) {
        ::close(ready[0]);
        return false;
    }

    // The deadline is fixed once on the steady clock, so interrupted waits do not extend it and a
    // change of the system time does not disturb it.
    const auto deadline = std::chrono::steady_clock::now() + Milliseconds(timeout);
    bool ok = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            *why = "the server did not become ready in time";
            break;
        }
        pollfd p{ready[0], POLLIN, 0};
        // The remaining time was cut to whole milliseconds; the extra one avoids waking just short
        // of the deadline.
        int n = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        // A timeout or an interrupted poll goes back to the top, where the deadline decides.
        if (n <= 0) {
            continue;
        }
        char byte = 0;
        ssize_t got = ::read(ready[0], &byte, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // A read of zero bytes is end of file. It can be seen only because this process closed its
        // own copy of the write end after starting the child.
        if (got == 1) {
            ok = true;
        } else {
            *why = "the server exited before it was ready";
        }
        break;
    }
    ::close(ready[0]);
    // SIGKILL, as a server that never became ready may not react to SIGTERM; Stop() also reaps it,
    // so no zombie remains.
    if (!ok) {
        fChild.Stop(SIGKILL, std::chrono::seconds(10));
    }
    return ok;
}

std::optional<process::ExitStatus> ServerProcess::Wait(bigtime_t timeout)
{
    return fChild.Wait(Milliseconds(timeout));
}

std::optional<process::ExitStatus> ServerProcess::Stop(bigtime_t timeout)
{
    return fChild.Stop(SIGTERM, Milliseconds(timeout));
}

long ServerProcess::ResidentKilobytes() const
{
    if (fChild.Pid() <= 0) {
        return -1;
    }
    std::ifstream in("/proc/" + std::to_string(fChild.Pid()) + "/status");
    std::string line;
    // The loop falls through to -1 when the file cannot be opened or, as for a zombie, has no
    // VmRSS line.
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // Skips the 6 characters of "VmRSS:"; strtol passes over the blanks and stops at the
            // unit, so "VmRSS:   5120 kB" gives 5120.
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

std::string MakeScratchFolder(const char* prefix)
{
    const char* tmp = std::getenv("TMPDIR");
    // A relative TMPDIR is ignored, so the folder's path is absolute and stays valid if the
    // working directory changes.
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, terminated copy. The caller
    // removes the folder when done.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        return {};
    }
    return buffer.data();
}

void RemoveFolder(const std::string& path)
{
    // Errors are dropped: this is cleanup, and a folder that is already gone is no failure.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

} // namespace eval
