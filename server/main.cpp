// veltrana: the neural-network server of the typing-rhythm application.
#include "CommandLine.h"
#include "Limits.h"
#include "Log.h"
#include "SignalBridge.h"
#include "StateStore.h"
#include "VeltranaApp.h"
#include "VeltranaProcess.h"

#include <ServiceProtocol.h>

#include <AppDefs.h>
#include <Message.h>
#include <Messenger.h>
#include <bkit/OptionParser.h>
#include <bkit/Roster.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <poll.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// How long a status request may take; a server answers it at once.
constexpr bigtime_t kStatusTimeout = 2 * 1000 * 1000;
// How long --quit waits for the server to end.
constexpr std::chrono::seconds kQuitWait{15};

// Asks a running server for its status; true when one answered.
bool QueryStatus(std::string* text)
{
    BMessenger server(SERVER_SIGNATURE, SERVER_TEAM);
    if (!server.IsValid()) {
        return false;
    }
    BMessage request(veltrana::MSG_SERVER_STATUS);
    BMessage reply;
    if (server.SendMessage(&request, &reply, kStatusTimeout, kStatusTimeout) != B_OK ||
        reply.what != veltrana::MSG_SERVER_STATUS) {
        return false;
    }
    *text = reply.GetString(FIELD_GET_IT, "");
    return true;
}

// The process registered under the server's signature, 0 when none is.
pid_t RegisteredServer()
{
    team_id team = -1;
    if (bkit::roster::Find(SERVER_SIGNATURE, nullptr, &team) != B_OK || team <= 0) {
        return 0;
    }
    return static_cast<pid_t>(team);
}

bool IsAlive(pid_t pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// Waits until the process has ended, at most `timeout`.
bool WaitForEnd(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        pollfd event{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        int ready = ::poll(&event, 1, static_cast<int>(std::max<long long>(0, left.count())));
        ::close(fd);
        return ready == 1 || !IsAlive(pid);
    }
    // Without process descriptors, the process is looked at ten times a second.
    while (IsAlive(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

int Status(const std::string& folder)
{
    std::string text;
    const veltrana::VeltranaProcess server = veltrana::VeltranaProcess::Find(folder);
    if (server.registered > 0 && QueryStatus(&text)) {
        std::printf("veltrana is running (process %d): %s\n", static_cast<int>(server.registered),
                    text.c_str());
        return 0;
    }
    if (server.holder != 0 || server.registered > 0) {
        const pid_t pid = server.Known();
        if (pid > 0) {
            std::printf("veltrana is running (process %d) but does not answer: it is stopped or "
                        "hung; stop it with \"veltrana --quit\"\n",
                        static_cast<int>(pid));
        } else {
            std::printf("veltrana is running but does not answer, and its process cannot be "
                        "told: it is stopped or hung\n");
        }
        return 3;
    }
    std::printf("veltrana is not running\n");
    return 1;
}

int Quit(const std::string& folder)
{
    const veltrana::VeltranaProcess server = veltrana::VeltranaProcess::Find(folder);
    if (server.registered == 0 && server.holder == 0) {
        std::printf("veltrana is not running\n");
        return 0;
    }
    std::string text;
    pid_t pid = 0;
    if (server.registered > 0 && QueryStatus(&text)) {
        // It answers as the server: it is asked to quit, on the socket it listens on.
        BMessenger messenger(SERVER_SIGNATURE, server.registered);
        BMessage quit(B_QUIT_REQUESTED);
        if (messenger.SendMessage(&quit, static_cast<BHandler*>(nullptr), kStatusTimeout) == B_OK) {
            pid = server.registered;
        }
    }
    if (pid == 0) {
        pid = server.Signalable();
        if (pid == 0) {
            if (server.holder < 0) {
                std::fprintf(stderr,
                             "veltrana: a server holds %s but its process cannot be told; "
                             "nothing was stopped\n",
                             folder.c_str());
            } else if (server.holder == 0) {
                std::fprintf(stderr,
                             "veltrana: process %d listens as the server but does not answer and "
                             "holds no state folder lock at %s; nothing was stopped (stop it with "
                             "\"veltrana --quit --state-dir\" and its folder)\n",
                             static_cast<int>(server.registered), folder.c_str());
            } else {
                std::fprintf(stderr,
                             "veltrana: process %d listens as the server but process %d holds %s; "
                             "nothing was stopped\n",
                             static_cast<int>(server.registered), static_cast<int>(server.holder),
                             folder.c_str());
            }
            return 1;
        }
        // It does not answer: the signal is taken when it runs again, so it is woken too.
        if (::kill(pid, SIGTERM) != 0 || ::kill(pid, SIGCONT) != 0) {
            std::fprintf(stderr, "veltrana: cannot stop process %d: %s\n", static_cast<int>(pid),
                         std::strerror(errno));
            return 1;
        }
    }
    if (!WaitForEnd(pid, kQuitWait)) {
        std::fprintf(stderr, "veltrana: process %d did not end within %lld s\n",
                     static_cast<int>(pid), static_cast<long long>(kQuitWait.count()));
        return 1;
    }
    std::printf("veltrana (process %d) has stopped\n", static_cast<int>(pid));
    return 0;
}

#ifdef VELTRANA_FAULT_HOOKS
// The tests' build of the server (never installed) takes faults to show from its environment:
// VELTRANA_TRAINING_BUDGET_MS shortens the time budget of one training, VELTRANA_FAULT is
// "kill-before-rename" (the process is killed where a crash hurts a save most: the new file
// written, the old one not yet replaced), "kill-before-replay-memory" (killed between the
// network's file and the replay memory's) or "non-finite-training" (a trained network with a
// weight that is not a number).
void InstallFaultHooks(veltrana::StateStore* store, veltrana::ServerOptions* options)
{
    if (const char* text = std::getenv("VELTRANA_TRAINING_BUDGET_MS")) {
        char* end = nullptr;
        long ms = std::strtol(text, &end, 10);
        if (text[0] != '\0' && *end == '\0' && ms > 0) {
            options->trainingBudgetSeconds = static_cast<double>(ms) / 1000.0;
        }
    }
    const char* fault = std::getenv("VELTRANA_FAULT");
    if (fault != nullptr && std::strcmp(fault, "kill-before-rename") == 0) {
        store->SetBeforeReplace([] { ::raise(SIGKILL); });
    }
    if (fault != nullptr && std::strcmp(fault, "kill-before-replay-memory") == 0) {
        options->beforeReplayMemory = [] { ::raise(SIGKILL); };
    }
    if (fault != nullptr && std::strcmp(fault, "non-finite-training") == 0) {
        options->afterTraining = [](veltrana::Network* trained) {
            if (!trained->Weights().empty()) {
                trained->Weights()[0] = std::nan("");
            }
        };
    }
}
#endif

} // namespace

int main(int argc, char** argv)
{
    veltrana::CommandLine line = veltrana::ParseCommandLine(argc, argv);
    const std::string folder =
        line.stateFolder.empty() ? veltrana::StateStore::DefaultFolder() : line.stateFolder;
    switch (line.action) {
    case veltrana::CommandLine::Action::kError:
        bkit::PrintUsageError(stderr, "veltrana", line.error);
        return 2;
    case veltrana::CommandLine::Action::kHelp:
        return bkit::PrintInformation(stdout, stderr, "veltrana", veltrana::UsageText()) ? 0 : 1;
    case veltrana::CommandLine::Action::kVersion:
        return bkit::PrintInformation(stdout, stderr, "veltrana",
                                      std::string("veltrana ") + VELTRANA_VERSION + "\n")
                   ? 0
                   : 1;
    case veltrana::CommandLine::Action::kStatus:
        return Status(folder);
    case veltrana::CommandLine::Action::kQuit:
        return Quit(folder);
    case veltrana::CommandLine::Action::kServe:
        break;
    }

    if (folder.empty()) {
        veltrana::LogError("no state folder: set XDG_STATE_HOME or HOME, or pass --state-dir");
        return 1;
    }
    veltrana::StateStore store(folder);
    std::string why;
    if (!store.Open(&why)) {
        veltrana::LogError("cannot use the state folder: %s", why.c_str());
        return 1;
    }
    // The files are read before the lock is taken, and none of them can make a read wait, so
    // no file keeps the folder from another server.
    veltrana::Network saved;
    std::string message;
    const veltrana::StateStore::LoadResult loaded = store.Read(&saved, &message);
    pid_t holder = 0;
    std::string setAside;
    if (!store.Lock(&holder, &why, &setAside)) {
        if (holder == 0) {
            veltrana::LogError("%s", why.c_str());
            return 1;
        }
        std::string running;
        if (holder > 0 && holder == RegisteredServer() && QueryStatus(&running)) {
            veltrana::LogError("another veltrana (process %d) is already running on %s (%s)",
                               static_cast<int>(holder), folder.c_str(), running.c_str());
        } else {
            veltrana::LogError("another veltrana (process %d) holds %s but does not answer: it is "
                               "stopped or hung; stop it with \"veltrana --quit\"",
                               static_cast<int>(holder), folder.c_str());
        }
        return 1;
    }
    // A server of this user on another state folder would share the signature with this one.
    if (pid_t other = RegisteredServer(); other > 0) {
        std::string running;
        if (QueryStatus(&running)) {
            veltrana::LogError("another veltrana (process %d) is already running (%s)",
                               static_cast<int>(other), running.c_str());
        } else {
            veltrana::LogError(
                "another veltrana (process %d) is registered but does not answer: it "
                "is stopped or hung; stop it with \"veltrana --quit\"",
                static_cast<int>(other));
        }
        return 1;
    }

    if (!setAside.empty()) {
        veltrana::LogWarning("%s", setAside.c_str());
    }
    if (std::string settled = store.Settle(); !settled.empty()) {
        message += "; " + settled;
    }
    veltrana::ServerOptions options;
    options.store = &store;
    using Loaded = veltrana::StateStore::LoadResult;
    if (loaded == Loaded::kLoaded) {
        options.network = std::make_shared<const veltrana::Network>(std::move(saved));
    }
    if ((loaded == Loaded::kLoaded && !store.ReplayRefused()) || loaded == Loaded::kNone) {
        veltrana::Log("%s", message.c_str());
    } else {
        veltrana::LogWarning("%s", message.c_str());
    }
    options.seed = line.seed;
    options.readyFd = line.readyFd;
    options.adapt.enabled = line.adapt;
#ifdef VELTRANA_FAULT_HOOKS
    InstallFaultHooks(&store, &options);
#endif

    // Each training runs in a new thread, and without a limit the allocator gives new threads
    // arenas of their own that it keeps: the server's memory would creep up with every lesson.
    // One arena costs little here, where the loop does nearly all the work.
    mallopt(M_ARENA_MAX, 1);
    // Large blocks (a lesson, the replay memory of a network, a file's bytes) are mapped on
    // their own and given back whole when freed. Left to itself, the allocator raises this
    // threshold after the first such block is freed, and later ones leave holes in the heap.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // A write to a pipe or socket whose reader has gone (the ready descriptor's, a client's) is
    // an error to report, not the end of the server.
    std::signal(SIGPIPE, SIG_IGN);
    veltrana::SignalBridge::Block();
    veltrana::VeltranaApp app(options);
    if (app.InitCheck() != B_OK) {
        const std::string problem = bkit::roster::FolderProblem();
        veltrana::LogError("cannot register as %s: %s", SERVER_SIGNATURE,
                           problem.empty() ? bkit::StatusText(app.InitCheck()) : problem.c_str());
        return 1;
    }
    veltrana::SignalBridge bridge;
    app.Run();
    return 0;
}
