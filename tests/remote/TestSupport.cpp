/*
 * Runs remote_peer as a child process, provides temporary roster folders, and compares messages
 * and handles raw frames for the tests. Test and peer are tied together by a pipe: Start puts the
 * peer's standard output on it, and WaitForLine and Wait read it into the shared fBuffer, with the
 * end of the output standing for the end of the peer. UseAsRoster must come before Start, because
 * the child inherits the variable when it is forked. FrameBytes, ConnectRaw and WaitForClose work
 * below BMessenger, so a test can send bytes that no messenger would.
 */
#include "TestSupport.h"

#include <bkit/FrameWriter.h>
#include <bkit/SocketTransport.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace remote_test {

namespace {

// Called by nftw for each entry. remove() takes files as well as empty directories, and a result
// other than 0 ends the walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

} // namespace

ScratchFolder::ScratchFolder()
{
    // mkdtemp writes the chosen name into this array, so it cannot be a constant. A short path
    // matters too, since the address of a Unix socket has little room for one.
    char pattern[] = "/tmp/bkrt.XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made != nullptr) {
        fPath = made;
    }
}

ScratchFolder::~ScratchFolder()
{
    if (!fPath.empty()) {
        // FTW_DEPTH visits the contents before their folder, which must be empty to be removed.
        // FTW_PHYS does not follow symbolic links, so a link goes and its target is not walked
        // through it.
        nftw(fPath.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

void ScratchFolder::UseAsRoster() const
{
    setenv("BKIT_ROSTER_DIR", RosterPath().c_str(), 1);
}

std::vector<std::string> ScratchFolder::RosterFiles() const
{
    std::vector<std::string> names;
    DIR* dir = opendir(RosterPath().c_str());
    // A folder that does not exist gives the same empty list as one without files.
    if (dir == nullptr) {
        return names;
    }
    while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            names.push_back(entry->d_name);
        }
    }
    closedir(dir);
    return names;
}

PeerProcess::~PeerProcess()
{
    // Wait sets fPid to -1 once it has reaped the child, so a pid that the system may have given
    // to another process is not signalled here.
    if (fPid > 0) {
        kill(fPid, SIGKILL);
        waitpid(fPid, nullptr, 0);
    }
    if (fOutput >= 0) {
        close(fOutput);
    }
}

::testing::AssertionResult PeerProcess::Start(const std::vector<std::string>& arguments)
{
    int pipeFds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the peer. The copy made by dup2 does
    // not have the flag and stays open as its standard output.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return ::testing::AssertionFailure() << "pipe: " << strerror(errno);
    }
    std::vector<std::string> argv = {REMOTE_PEER_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> cargv;
    for (std::string& argument : argv) {
        // The pointers lead into the strings of argv, which must not change or move until execv.
        // Building the list before the fork also spares the child from allocating memory.
        cargv.push_back(argument.data());
    }
    cargv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        return ::testing::AssertionFailure() << "fork: " << strerror(errno);
    }
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        execv(cargv[0], cargv.data());
        // Reached only when execv fails. The exit closes the pipe, and Start reports that the peer
        // ended before it said "ready".
        _exit(127);
    }
    // While this process kept its write end open, the pipe would not report an end, and neither
    // WaitForLine nor Wait could notice that the peer is gone.
    close(pipeFds[1]);
    fPid = pid;
    fOutput = pipeFds[0];
    return WaitForLine("ready", 10 * 1000 * 1000);
}

::testing::AssertionResult PeerProcess::WaitForLine(const std::string& line, bigtime_t timeout)
{
    // Fixed once for the whole call, so interrupted polls and partial lines do not extend the
    // wait.
    bkit::remote::Deadline deadline = bkit::remote::Deadline::After(timeout);
    for (;;) {
        // The buffer comes first, because one read can bring several lines. Each call takes one
        // line out, even when it is not the one expected.
        size_t newline = fBuffer.find('\n');
        if (newline != std::string::npos) {
            std::string got = fBuffer.substr(0, newline);
            fBuffer.erase(0, newline + 1);
            if (got == line) {
                return ::testing::AssertionSuccess();
            }
            return ::testing::AssertionFailure()
                   << "the peer said \"" << got << "\", not \"" << line << "\"";
        }
        pollfd p{fOutput, POLLIN, 0};
        int n = poll(&p, 1, deadline.PollTimeout());
        if (n == 0) {
            return ::testing::AssertionFailure() << "the peer did not say \"" << line << "\"";
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        char chunk[256];
        ssize_t got = read(fOutput, chunk, sizeof(chunk));
        if (got <= 0) {
            return ::testing::AssertionFailure()
                   << "the peer ended before it said \"" << line << "\"";
        }
        fBuffer.append(chunk, static_cast<size_t>(got));
    }
}

// Sends the signal but does not reap, and keeps fPid, so Wait or the destructor can still collect
// the child.
void PeerProcess::Kill()
{
    if (fPid > 0) {
        kill(fPid, SIGKILL);
    }
}

int PeerProcess::Wait(bigtime_t timeout)
{
    if (fPid <= 0) {
        return -1;
    }
    // The end of the peer's output is the event: it closes when the process is gone.
    bkit::remote::Deadline deadline = bkit::remote::Deadline::After(timeout);
    for (;;) {
        pollfd p{fOutput, POLLIN, 0};
        int n = poll(&p, 1, deadline.PollTimeout());
        if (n == 0) {
            return -1;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        char chunk[256];
        ssize_t got = read(fOutput, chunk, sizeof(chunk));
        if (got > 0) {
            // Keeps what the peer printed, so a later WaitForLine can still find it.
            fBuffer.append(chunk, static_cast<size_t>(got));
            continue;
        }
        break;
    }
    int status = 0;
    if (waitpid(fPid, &status, 0) != fPid) {
        return -1;
    }
    // Marks the child as reaped: a second Wait returns -1 and the destructor leaves the pid alone.
    fPid = -1;
    return status;
}

::testing::AssertionResult SameFields(const BMessage& expected, const BMessage& actual)
{
    int32 count = expected.CountNames(B_ANY_TYPE);
    if (actual.CountNames(B_ANY_TYPE) != count) {
        return ::testing::AssertionFailure()
               << "expected " << count << " fields, got " << actual.CountNames(B_ANY_TYPE);
    }
    for (int32 i = 0; i < count; i++) {
        const char* name = nullptr;
        const char* actualName = nullptr;
        type_code type = 0;
        type_code actualType = 0;
        int32 items = 0;
        int32 actualItems = 0;
        expected.GetInfo(B_ANY_TYPE, i, &name, &type, &items);
        if (actual.GetInfo(B_ANY_TYPE, i, &actualName, &actualType, &actualItems) != B_OK) {
            return ::testing::AssertionFailure() << "field " << i << " is missing";
        }
        // Fields are compared by position, so their order has to match as well as their names,
        // types and item counts.
        if (strcmp(name, actualName) != 0 || type != actualType || items != actualItems) {
            return ::testing::AssertionFailure()
                   << "field " << i << ": expected " << name << " (" << items << " items), got "
                   << actualName << " (" << actualItems << " items) or another type";
        }
        for (int32 k = 0; k < items; k++) {
            const void* a = nullptr;
            const void* b = nullptr;
            ssize_t aSize = 0;
            ssize_t bSize = 0;
            expected.FindData(name, type, k, &a, &aSize);
            // The sizes are compared before memcmp runs, so it does not read past the shorter
            // item. The comparison is by bytes: 0.0 and -0.0 would count as different.
            if (actual.FindData(name, type, k, &b, &bSize) != B_OK || aSize != bSize ||
                memcmp(a, b, static_cast<size_t>(aSize)) != 0) {
                return ::testing::AssertionFailure()
                       << "item " << k << " of \"" << name << "\" differs";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

std::vector<uint8> FrameBytes(const BMessage& message, uint32 flags)
{
    std::vector<uint8> bytes;
    bkit::remote::FrameWriter::Build(message, flags, &bytes);
    return bytes;
}

int ConnectRaw(const std::string& path)
{
    bkit::remote::UniqueFd fd;
    if (bkit::remote::ConnectSocket(path, bkit::remote::Deadline::After(5 * 1000 * 1000), &fd) !=
        B_OK) {
        return -1;
    }
    // Hands the descriptor to the caller, who has to close it. On the failure path above, UniqueFd
    // keeps what it owns.
    return fd.Release();
}

bool WaitForClose(int fd, bigtime_t timeout)
{
    bkit::remote::Deadline deadline = bkit::remote::Deadline::After(timeout);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int n = poll(&p, 1, deadline.PollTimeout());
        if (n == 0) {
            return false;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        char chunk[4096];
        ssize_t got = recv(fd, chunk, sizeof(chunk), 0);
        // Bytes that still arrive are read and thrown away. An end of stream counts as closed and
        // so does an error such as a reset, while EAGAIN and EINTR lead to another poll.
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            return true;
        }
    }
}

} // namespace remote_test
