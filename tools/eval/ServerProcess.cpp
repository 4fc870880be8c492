#include "ServerProcess.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace eval {

namespace {

bigtime_t Now()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

ServerProcess::~ServerProcess()
{
    if (fPid > 0) {
        Stop(10 * 1000 * 1000);
    }
}

bool ServerProcess::Start(const std::string& path, const std::string& rosterFolder,
                          const std::string& stateFolder, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment, const std::string& logPath,
                          bigtime_t timeout, std::string* why)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        *why = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    std::vector<std::string> args = {path, "--state-dir", stateFolder, "--ready-fd",
                                     std::to_string(ready[1])};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; e++) {
        if (std::strncmp(*e, "BKIT_ROSTER_DIR=", 16) != 0 || rosterFolder.empty()) {
            env.emplace_back(*e);
        }
    }
    if (!rosterFolder.empty()) {
        env.push_back("BKIT_ROSTER_DIR=" + rosterFolder);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) {
        *why = std::string("fork: ") + std::strerror(errno);
        ::close(ready[0]);
        ::close(ready[1]);
        return false;
    }
    if (pid == 0) {
        // The child keeps only the write end of the ready pipe across exec.
        ::fcntl(ready[1], F_SETFD, 0);
        if (!logPath.empty()) {
            int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (log >= 0) {
                ::dup2(log, 2);
                ::close(log);
            }
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    fPid = pid;
    ::close(ready[1]);
    bigtime_t deadline = Now() + timeout;
    bool ok = false;
    for (;;) {
        bigtime_t left = deadline - Now();
        if (left <= 0) {
            *why = "the server did not become ready in time";
            break;
        }
        pollfd p{ready[0], POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(left / 1000) + 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            continue;
        }
        char byte = 0;
        ssize_t got = ::read(ready[0], &byte, 1);
        if (got == 1) {
            ok = true;
        } else {
            *why = "the server exited before it was ready";
        }
        break;
    }
    ::close(ready[0]);
    if (!ok) {
        Kill();
    }
    return ok;
}

int ServerProcess::Wait(bigtime_t timeout)
{
    if (fPid <= 0) {
        return -1;
    }
    // A process descriptor becomes readable when the child exits, so the wait is one poll.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, fPid, 0));
    if (pidfd >= 0) {
        bigtime_t deadline = Now() + timeout;
        for (;;) {
            bigtime_t left = deadline - Now();
            if (left <= 0) {
                ::close(pidfd);
                return -1;
            }
            pollfd p{pidfd, POLLIN, 0};
            int n = ::poll(&p, 1, static_cast<int>(left / 1000) + 1);
            if (n > 0) {
                break;
            }
            if (n < 0 && errno != EINTR) {
                break;
            }
        }
        ::close(pidfd);
    }
    int status = 0;
    pid_t r = ::waitpid(fPid, &status, pidfd >= 0 ? 0 : WNOHANG);
    if (r == fPid) {
        fPid = -1;
        return status;
    }
    if (pidfd >= 0) {
        fPid = -1;
        return -1;
    }
    // Without process descriptors: look again until the deadline, in short steps.
    bigtime_t deadline = Now() + timeout;
    while (Now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        r = ::waitpid(fPid, &status, WNOHANG);
        if (r == fPid) {
            fPid = -1;
            return status;
        }
    }
    return -1;
}

int ServerProcess::Stop(bigtime_t timeout)
{
    if (fPid <= 0) {
        return -1;
    }
    ::kill(fPid, SIGTERM);
    int status = Wait(timeout);
    if (status == -1 && fPid > 0) {
        Kill();
    }
    return status;
}

void ServerProcess::Kill()
{
    if (fPid <= 0) {
        return;
    }
    ::kill(fPid, SIGKILL);
    int status = 0;
    ::waitpid(fPid, &status, 0);
    fPid = -1;
}

long ServerProcess::ResidentKilobytes() const
{
    if (fPid <= 0) {
        return -1;
    }
    std::ifstream in("/proc/" + std::to_string(fPid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

std::string MakeScratchFolder(const char* prefix)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        return {};
    }
    return buffer.data();
}

void RemoveFolder(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

} // namespace eval
