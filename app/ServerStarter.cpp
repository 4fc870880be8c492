#include "ServerStarter.h"

#include <ServiceProtocol.h>

#include <Application.h>
#include <Errors.h>
#include <Message.h>
#include <Messenger.h>
#include <bkit/PrivateFolder.h>
#include <bkit/Roster.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kSlice(100);
constexpr const char* kUnit = "veltrana.service";
// The descriptor on which a started server reports that it is ready.
constexpr int kReadyFd = 3;

std::string RuntimeFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime != nullptr && runtime[0] == '/' && ::stat(runtime, &st) == 0 &&
        S_ISDIR(st.st_mode)) {
        return runtime;
    }
    return {};
}

std::string ProgramFolder()
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return {};
    }
    std::string path(self, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
}

// The program of that name in a folder of PATH; empty when none is executable.
std::string FindOnPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr && path[0] != '\0' ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) {
            end = folders.size();
        }
        const std::string folder = folders.substr(start, end - start);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

// A descriptor moved to 10 or above, close-on-exec, so that the child's dup2 onto 0 to 3
// never overwrites another of them; -1 stays -1.
int MoveHigh(int fd)
{
    if (fd < 0) {
        return fd;
    }
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return moved;
}

// Waits until fd is readable or hung up, in slices so that stopping ends the wait; false at
// the deadline or when stopped.
bool WaitReadable(int fd, Clock::time_point deadline, const std::atomic<bool>& stopping)
{
    while (!stopping && Clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        const int n = ::poll(&ready, 1, static_cast<int>(kSlice.count()));
        if (n > 0) {
            return true;
        }
        if (n < 0 && errno != EINTR) {
            return false;
        }
    }
    return false;
}

} // namespace

ServerStarter::Settings ServerStarter::DefaultSettings()
{
    Settings settings;
    const std::string runtime = RuntimeFolder();
    const char* roster = std::getenv("BKIT_ROSTER_DIR");
    struct stat st {};
    settings.useServiceManager = (roster == nullptr || roster[0] == '\0') && !runtime.empty() &&
                                 ::stat((runtime + "/systemd/private").c_str(), &st) == 0;
    const std::string folder = ProgramFolder();
    if (!folder.empty()) {
        settings.serverPaths.push_back(folder + "veltrana");
    }
    const std::string installed = std::string(MORVANE_INSTALL_BINDIR) + "/veltrana";
    if (settings.serverPaths.empty() || settings.serverPaths[0] != installed) {
        settings.serverPaths.push_back(installed);
    }
    // Never the shared temporary folder, where another user could prepare the file.
    const std::string state = StateFolder();
    settings.logPath = !runtime.empty() ? runtime + "/veltrana.log"
                       : state.empty()  ? std::string()
                                        : state + "/veltrana.log";
    return settings;
}

std::string ServerStarter::StateFolder()
{
    return bkit::PrivateFolder::StateFolder("veltrana");
}

std::string ServerStarter::LogProblem() const
{
    std::lock_guard<std::mutex> guard(fLock);
    return fLogProblem;
}

int ServerStarter::OpenLog(std::string* problem) const
{
    const std::string& path = fSettings.logPath;
    const size_t slash = path.rfind('/');
    if (path.empty() || path[0] != '/' || slash == std::string::npos || slash + 1 == path.size()) {
        *problem = path.empty() ? "no folder for the server's log (XDG_RUNTIME_DIR, "
                                  "XDG_STATE_HOME and HOME are unset)"
                                : "the log " + path + " is not an absolute file path";
        return -1;
    }
    const std::string folder = path.substr(0, std::max<size_t>(slash, 1));
    const std::string name = path.substr(slash + 1);
    // The state folder may not exist yet: its parents are made as the server makes them, the
    // folder itself private.
    for (size_t at = 1; at < folder.size(); at++) {
        if (folder[at] == '/') {
            ::mkdir(folder.substr(0, at).c_str(), 0755);
        }
    }
    bkit::PrivateFolder::Finding finding;
    const int dir = bkit::PrivateFolder::Open(folder, true, 022, &finding);
    if (dir < 0) {
        *problem = "the log's folder " + folder + " is not a private folder of this user";
        return -1;
    }
    // O_NONBLOCK keeps a pipe at the log's place from making the open wait for a reader.
    const int log = ::openat(
        dir, name.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0600);
    const int error = errno;
    ::close(dir);
    struct stat info {};
    if (log < 0) {
        // A pipe without a reader fails with ENXIO, a link with ELOOP.
        *problem = error == ENXIO || error == ELOOP || error == EISDIR
                       ? "the log " + path + " is not a regular file"
                       : "cannot open the log " + path + ": " + std::strerror(error);
        return -1;
    }
    if (::fstat(log, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        *problem = "the log " + path + " is not a regular file of this user";
        ::close(log);
        return -1;
    }
    if (::fcntl(log, F_SETFL, O_APPEND) != 0) {
        *problem = "cannot use the log " + path + ": " + std::strerror(errno);
        ::close(log);
        return -1;
    }
    return log;
}

ServerStarter::ServerStarter(Settings settings) : fSettings(std::move(settings)) {}

ServerStarter::~ServerStarter()
{
    fStopping = true;
    fThread.Join();
}

void ServerStarter::Start()
{
    status_t started = fThread.Start("server starter", [this] {
        std::string why;
        if (EnsureServer(&why) != Outcome::kFailed || fStopping) {
            return;
        }
        const std::string text = FailureText(why, fSettings.logPath);
        std::fprintf(stderr, "morvane: %s\n", text.c_str());
        if (be_app != nullptr) {
            BMessage report(MSG_SERVER_ERROR);
            report.AddString(FIELD_VELTRANA_ERR, text.c_str());
            be_app->PostMessage(&report);
        }
    });
    if (started != B_OK && started != B_NOT_ALLOWED) {
        std::fprintf(stderr, "morvane: cannot look for the server: %s\n",
                     bkit::StatusText(started));
    }
}

std::string ServerStarter::FailureText(const std::string& why, const std::string& logPath)
{
    return "[ERROR] The server veltrana is not running and could not be started: " + why +
           ". \"Execute\" needs it; " +
           (logPath.empty() ? std::string("it has no log.") : "its log is " + logPath + ".");
}

ServerStarter::Outcome ServerStarter::EnsureServer(std::string* why)
{
    if (ServerAnswers()) {
        return Outcome::kRunning;
    }
    // Neither this application nor a server can register in a roster folder that fails its
    // check (another user's, in the shared temporary folder): the user is told which and what
    // to do.
    if (std::string problem = bkit::roster::FolderProblem(); !problem.empty()) {
        *why = problem;
        return Outcome::kFailed;
    }
    std::string managerWhy;
    if (fSettings.useServiceManager && StartThroughManager(&managerWhy)) {
        return Outcome::kStartedByManager;
    }
    std::string tried;
    for (const std::string& path : fSettings.serverPaths) {
        if (::access(path.c_str(), X_OK) != 0) {
            continue;
        }
        if (StartDirectly(path, why)) {
            return Outcome::kStartedDirectly;
        }
        return Outcome::kFailed;
    }
    for (const std::string& path : fSettings.serverPaths) {
        tried += (tried.empty() ? "" : " nor ") + path;
    }
    *why = managerWhy.empty() ? "" : managerWhy + ", and ";
    *why += tried.empty() ? "no program to start was named" : "there is no program " + tried;
    return Outcome::kFailed;
}

bool ServerStarter::ServerAnswers()
{
    return BMessenger(SERVER_SIGNATURE, SERVER_TEAM).IsValid();
}

bool ServerStarter::StartThroughManager(std::string* why)
{
    // The unit's server chooses its state folder as a server started here does, from the
    // environment the manager gives it: this one's XDG_STATE_HOME goes there first.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/' &&
        RunAndWait({"systemctl", "--user", "import-environment", "XDG_STATE_HOME"}) != 0) {
        *why = "the service manager did not take XDG_STATE_HOME";
        return false;
    }
    // A unit that is not installed ends systemctl with an error too.
    const int status = RunAndWait({"systemctl", "--user", "--quiet", "start", kUnit});
    if (status != 0) {
        *why = std::string("the service manager did not start ") + kUnit;
        return false;
    }
    if (!WaitForServer(fSettings.startTimeout)) {
        *why = std::string("the service manager started ") + kUnit + ", but no server answers";
        return false;
    }
    return true;
}

int ServerStarter::RunAndWait(const std::vector<std::string>& args)
{
    // The program is looked up on PATH here: between fork and exec only execv is safe.
    const std::string program = FindOnPath(args[0]);
    if (program.empty()) {
        return -1;
    }
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (size_t i = 1; i < args.size(); i++) {
        argv.push_back(const_cast<char*>(args[i].c_str()));
    }
    argv.push_back(nullptr);
    const int devNull = MoveHigh(::open("/dev/null", O_RDWR | O_CLOEXEC));
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(devNull);
        return -1;
    }
    if (pid == 0) {
        if (devNull >= 0) {
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(devNull, STDOUT_FILENO);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(devNull);
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const Clock::time_point deadline = Clock::now() + fSettings.startTimeout;
    int status = 0;
    pid_t reaped = 0;
    if (pidFd >= 0) {
        if (WaitReadable(pidFd, deadline, fStopping)) {
            reaped = ::waitpid(pid, &status, 0);
        }
        ::close(pidFd);
    } else {
        while ((reaped = ::waitpid(pid, &status, WNOHANG)) == 0 && !fStopping &&
               Clock::now() < deadline) {
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, static_cast<int>(kSlice.count()));
        }
    }
    if (reaped != pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ServerStarter::StartDirectly(const std::string& path, std::string* why)
{
    // A log that cannot be used costs the log, never the start.
    std::string problem;
    const int devNull = MoveHigh(::open("/dev/null", O_RDWR | O_CLOEXEC));
    int log = MoveHigh(OpenLog(&problem));
    if (log < 0 && devNull >= 0) {
        std::fprintf(stderr, "morvane: %s; the server starts without a log\n", problem.c_str());
        log = ::fcntl(devNull, F_DUPFD_CLOEXEC, 10);
    }
    {
        std::lock_guard<std::mutex> guard(fLock);
        fLogProblem = problem;
    }
    int ready[2] = {-1, -1};
    int failed[2] = {-1, -1};
    if (devNull < 0 || log < 0 || ::pipe2(ready, O_CLOEXEC) != 0 ||
        ::pipe2(failed, O_CLOEXEC) != 0) {
        *why = std::string("cannot prepare the start: ") + std::strerror(errno);
        for (int fd : {log, devNull, ready[0], ready[1], failed[0], failed[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        return false;
    }
    for (int* fd : {&ready[0], &ready[1], &failed[0], &failed[1]}) {
        *fd = MoveHigh(*fd);
    }

    // Everything the children use is ready before the fork: between fork and exec, in a
    // process with threads, only async-signal-safe calls are allowed.
    const std::string readyArg = std::to_string(kReadyFd);
    std::vector<char*> argv = {const_cast<char*>(path.c_str()), const_cast<char*>("--ready-fd"),
                               const_cast<char*>(readyArg.c_str()), nullptr};
    struct rlimit limit {};
    int maxFd = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        maxFd = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 65536));
    }
    sigset_t none;
    sigemptyset(&none);

    const pid_t child = ::fork();
    if (child == 0) {
        // A session of its own, and a second fork so that the server is nobody's child here.
        ::setsid();
        if (::fork() != 0) {
            ::_exit(0);
        }
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
        ::dup2(ready[1], kReadyFd);
        for (int fd = kReadyFd + 1; fd < maxFd; fd++) {
            if (fd != failed[1]) {
                ::close(fd);
            }
        }
        // As a service manager starts a service: default signal handling, except that a
        // write to a vanished client fails instead of ending the server.
        for (int signal = 1; signal < NSIG; signal++) {
            ::signal(signal, signal == SIGPIPE ? SIG_IGN : SIG_DFL);
        }
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(argv[0], argv.data());
        const int error = errno;
        [[maybe_unused]] ssize_t written = ::write(failed[1], &error, sizeof error);
        ::_exit(127);
    }
    for (int fd : {log, devNull, ready[1], failed[1]}) {
        ::close(fd);
    }
    if (child < 0) {
        *why = std::string("cannot start ") + path + ": " + std::strerror(errno);
        ::close(ready[0]);
        ::close(failed[0]);
        return false;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    const Clock::time_point deadline = Clock::now() + fSettings.startTimeout;
    bool started = false;
    int execError = 0;
    if (!WaitReadable(failed[0], deadline, fStopping)) {
        *why = "cannot tell whether " + path + " started";
    } else if (::read(failed[0], &execError, sizeof execError) ==
               static_cast<ssize_t>(sizeof execError)) {
        *why = "cannot run " + path + ": " + std::strerror(execError);
    } else if (!WaitReadable(ready[0], deadline, fStopping)) {
        *why = path + " did not get ready in time";
    } else {
        char byte = 0;
        // No byte: the server ended first, which is fine when another one won the race.
        started = ::read(ready[0], &byte, 1) == 1 || ServerAnswers();
        if (!started) {
            *why = path + " ended before it was ready";
        }
    }
    ::close(ready[0]);
    ::close(failed[0]);
    return started;
}

bool ServerStarter::WaitForServer(milliseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!fStopping) {
        if (ServerAnswers()) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, static_cast<int>(kSlice.count()));
    }
    return false;
}
