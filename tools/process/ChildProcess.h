/*
 * A program started by a test or a tool: fork and exec with an environment of the caller's
 * choice, its output sent to files, and waits on its exit with a deadline. The destructor ends
 * a program that still runs (SIGTERM, then SIGKILL) and reaps it.
 */
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace process {

struct ExitStatus {
    bool exited = false; // false: killed by a signal
    int code = 0;        // exit code, or the signal number
};

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Variables to set (a value) or remove (no value) in the inherited environment.
    using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

    // Starts path with args (argv[0] is path). Standard output and error go to the files
    // when given (appended), else they stay the caller's. The descriptor inheritFd, when not
    // -1, stays open in the program across exec (the caller keeps its own copy); every other
    // descriptor the caller opened with close-on-exec stays closed. False, with *error, when
    // it fails.
    bool Start(const std::string& path, const std::vector<std::string>& args,
               const Environment& environment, const std::string& stdoutPath,
               const std::string& stderrPath, std::string* error, int inheritFd = -1);

    pid_t Pid() const { return fPid; }
    // A descriptor that becomes readable when the program ends; -1 when the kernel has none.
    int ExitDescriptor() const { return fPidFd; }
    bool Running();

    // Waits until the program ends or the timeout passes; the status when it ended.
    std::optional<ExitStatus> Wait(std::chrono::milliseconds timeout);
    // Sends the signal; then waits for the end up to the timeout, and kills it after that.
    std::optional<ExitStatus> Stop(int signal, std::chrono::milliseconds timeout);

private:
    bool Reap(bool block);

    pid_t fPid = -1;
    int fPidFd = -1;
    std::optional<ExitStatus> fStatus;
};

} // namespace process
