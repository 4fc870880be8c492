/*
 * Starts a program with fork and exec and keeps track of it until it has been reaped. Start()
 * blocks until exec has either succeeded or failed, so a path that cannot be run is reported there
 * and not as an early exit. Reap() is the one place that collects the exit status, and Running(),
 * Wait() and Stop() go through it. Once stored in fStatus, the status is final for that child: the
 * system may reuse the pid afterwards, so it is neither waited for nor signalled again.
 */
#include "ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace process {

namespace {

// The descriptor becomes readable when the process ends, which lets Wait() sleep with a timeout.
// It is -1 where the kernel or the headers lack the call, and Wait() then checks at short
// intervals.
int OpenPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

} // namespace

ChildProcess::~ChildProcess()
{
    // A child that is still running is not left behind: it gets 3 seconds after SIGTERM, then
    // Stop() kills it.
    if (fPid > 0 && !fStatus) {
        Stop(SIGTERM, std::chrono::seconds(3));
    }
    if (fPidFd >= 0) {
        close(fPidFd);
    }
}

bool ChildProcess::Start(const std::string& path, const std::vector<std::string>& args,
                         const Environment& environment, const std::string& stdoutPath,
                         const std::string& stderrPath, std::string* error, int inheritFd)
{
    // Everything the child needs is prepared before fork: after it only async-signal-safe
    // calls are made.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool overridden = false;
        // Names given by the caller are left out here and added below, so that a variable does not
        // appear twice.
        for (const auto& [key, value] : environment) {
            overridden = overridden || key == name;
        }
        if (!overridden) {
            env.push_back(entry);
        }
    }
    for (const auto& [key, value] : environment) {
        // A name without a value is thereby removed from the child's environment, which differs
        // from setting it to an empty string.
        if (value) {
            env.push_back(key + "=" + *value);
        }
    }
    // These pointers refer to the strings' own buffers, so env and argStrings must not change from
    // here until exec. Both arrays end with a null pointer, as execve requires.
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argStrings{path};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStrings) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    int outFd = -1;
    int errFd = -1;
    if (!stdoutPath.empty()) {
        // Appending keeps what earlier runs wrote and lets both streams share one file without
        // overwriting each other.
        outFd = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    if (!stderrPath.empty()) {
        errFd = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }

    auto closeOutput = [&] {
        if (outFd >= 0) {
            close(outFd);
        }
        if (errFd >= 0) {
            close(errFd);
        }
    };
    if ((!stdoutPath.empty() && outFd < 0) || (!stderrPath.empty() && errFd < 0)) {
        if (error != nullptr) {
            *error = "cannot open the output files: " + std::string(std::strerror(errno));
        }
        closeOutput();
        return false;
    }

    // A pipe that closes on exec tells the parent whether exec worked.
    int status[2];
    if (pipe2(status, O_CLOEXEC) != 0) {
        if (error != nullptr) {
            *error = "pipe: " + std::string(std::strerror(errno));
        }
        closeOutput();
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        if (error != nullptr) {
            *error = "fork: " + std::string(std::strerror(errno));
        }
        close(status[0]);
        close(status[1]);
        closeOutput();
        return false;
    }
    if (pid == 0) {
        if (outFd >= 0) {
            // The duplicate does not carry the close-on-exec flag, so it survives exec while the
            // original descriptor closes.
            dup2(outFd, STDOUT_FILENO);
        }
        if (errFd >= 0) {
            dup2(errFd, STDERR_FILENO);
        }
        if (inheritFd >= 0) {
            // Clears close-on-exec in the child only; the parent's descriptor keeps its flag, so
            // children started later do not inherit it.
            fcntl(inheritFd, F_SETFD, 0);
        }
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve failed, since on success it does not return. The error number
        // is saved before another call can change it and is sent to the parent.
        const int code = errno;
        ssize_t ignored = write(status[1], &code, sizeof code);
        (void)ignored;
        // Unlike exit(), this runs no exit handlers and flushes no buffers copied from the parent.
        _exit(127);
    }
    // While the parent held its own write end open, the read below would not see end of file after
    // a successful exec.
    close(status[1]);
    closeOutput();
    int code = 0;
    ssize_t got = 0;
    do {
        // Blocks until the child's write end closes: zero bytes mean that exec worked, a whole int
        // is the error number from the child.
        got = read(status[0], &code, sizeof code);
    } while (got < 0 && errno == EINTR);
    close(status[0]);
    fPid = pid;
    fStatus.reset();
    fPidFd = OpenPidFd(pid);
    if (got == static_cast<ssize_t>(sizeof code)) {
        // The child is about to end with 127, so the blocking wait is short and leaves no zombie.
        Reap(true);
        if (error != nullptr) {
            *error = "cannot run " + path + ": " + std::strerror(code);
        }
        return false;
    }
    return true;
}

// Returns true once the exit status is known, now or from an earlier call, and false when no child
// was started or it still runs. With `block` it waits for the end without a limit.
bool ChildProcess::Reap(bool block)
{
    if (fPid <= 0) {
        return false;
    }
    if (fStatus) {
        return true;
    }
    int status = 0;
    pid_t r = 0;
    do {
        r = waitpid(fPid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    // Zero means still running, -1 that the wait failed; in both cases fStatus stays empty.
    if (r != fPid) {
        return false;
    }
    ExitStatus s;
    s.exited = WIFEXITED(status);
    // The meaning of the code depends on `exited`: exit(3) gives true and 3, death by SIGKILL
    // gives false and 9.
    s.code = s.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    fStatus = s;
    return true;
}

bool ChildProcess::Running()
{
    // Has a side effect: a child found to have ended is reaped here, and its status is kept for
    // Wait() and Stop().
    return fPid > 0 && !Reap(false);
}

std::optional<ExitStatus> ChildProcess::Wait(std::chrono::milliseconds timeout)
{
    if (fPid <= 0) {
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The status is checked before the time, so a zero timeout still reports a child that has
    // already ended.
    while (!Reap(false)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        if (fPidFd >= 0) {
            pollfd p{fPidFd, POLLIN, 0};
            // The result is not needed: whether the child ended, the time ran out or a signal
            // arrived, the loop looks again.
            poll(&p, 1, static_cast<int>(left.count()));
        } else {
            // Without a process descriptor, check again in a short while.
            pollfd none{};
            // A poll on no descriptors is just a sleep, here at most 10 milliseconds or the time
            // left.
            poll(&none, 0, static_cast<int>(std::min<long long>(left.count(), 10)));
        }
    }
    return fStatus;
}

std::optional<ExitStatus> ChildProcess::Stop(int signal, std::chrono::milliseconds timeout)
{
    if (fPid <= 0) {
        return std::nullopt;
    }
    // Checked first, so that no signal is sent to a child that has already ended.
    if (Reap(false)) {
        return fStatus;
    }
    kill(fPid, signal);
    if (auto status = Wait(timeout)) {
        return status;
    }
    // SIGKILL cannot be caught or ignored, so the wait that follows can do without a timeout.
    kill(fPid, SIGKILL);
    Reap(true);
    return fStatus;
}

} // namespace process
