/*
 * ServerProcess: a veltrana started as a child process, for the evaluation tool and the tests.
 *
 * The child gets the roster folder and the state folder it is given, and --ready-fd; Start()
 * returns once the server answers requests (or has failed to start within the deadline). The
 * destructor stops it with SIGTERM and reaps it.
 */
#pragma once

#include <ChildProcess.h>

#include <OS.h>

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace eval {

class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts `path` with the state folder, the extra arguments and, in its environment,
    // BKIT_ROSTER_DIR = rosterFolder (when not empty) and the extra variables ("NAME=value").
    // Its standard error goes to logPath when that is not empty. False with a reason when it
    // did not become ready within `timeout`.
    bool Start(const std::string& path, const std::string& rosterFolder,
               const std::string& stateFolder, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, const std::string& logPath,
               bigtime_t timeout, std::string* why);

    // Sends SIGTERM, unless the child has ended already, and waits for the exit; after the
    // timeout the child is killed. How it ended; none when it was never started.
    std::optional<process::ExitStatus> Stop(bigtime_t timeout);
    // Waits for the child to exit by itself; none after the timeout (it then still runs).
    std::optional<process::ExitStatus> Wait(bigtime_t timeout);
    pid_t Pid() const { return fChild.Pid(); }
    // The child's resident memory in kilobytes (VmRSS); -1 when it is not running or unknown.
    long ResidentKilobytes() const;

private:
    process::ChildProcess fChild;
};

// Makes a fresh private folder under $TMPDIR (or /tmp); empty on failure.
std::string MakeScratchFolder(const char* prefix);
// Removes a folder and everything in it.
void RemoveFolder(const std::string& path);

} // namespace eval
