/*
 * Works out which process is the running server from two separate sources: the listener behind the
 * registered socket and the holder of the lock in the state folder. Find gathers both, and
 * Signalable and Known then weigh them against each other without asking the system again. A pid
 * of 0 means nobody was found, while a holder of -1 means the question could not be settled, so
 * callers test for values above 0.
 */
#include "VeltranaProcess.h"

#include "StateStore.h"

#include <ServiceProtocol.h>

#include <bkit/Roster.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace veltrana {

// The kernel names the listening process, so the answer does not rest on anything the peer says.
// The non-blocking connect fails at once on a full backlog, which gives 0 like every other
// failure.
pid_t ListenerOf(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating zero, which the copy below includes.
    if (path.size() >= sizeof address.sun_path) {
        return 0;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return 0;
    }
    pid_t pid = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
            length == sizeof credentials && credentials.uid == ::geteuid()) {
            pid = credentials.pid;
        }
    }
    ::close(fd);
    return pid;
}

pid_t KernelLockHolder(const std::string& path)
{
    struct stat file {};
    // A symbolic link is not followed and counts as no lock file.
    if (::lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) {
        return 0;
    }
    FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) {
        return -1;
    }
    // "1: FLOCK  ADVISORY  WRITE 4242 fe:00:10954145 0 EOF"; a waiter's line has "->" after the
    // number and is skipped.
    pid_t holder = 0;
    char line[512];
    while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
        char kind[16] = {};
        char mode[16] = {};
        char access[16] = {};
        long pid = 0;
        unsigned major = 0;
        unsigned minor = 0;
        uintmax_t inode = 0;
        // The sample line gives pid 4242, device fe:00 read as hexadecimal, and a decimal inode.
        if (std::sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%" SCNuMAX, kind, mode, access, &pid,
                        &major, &minor, &inode) != 7 ||
            std::strcmp(kind, "->") == 0) {
            continue;
        }
        if (inode == file.st_ino && major == ::major(file.st_dev) &&
            minor == ::minor(file.st_dev) && pid > 0) {
            holder = static_cast<pid_t>(pid);
        }
    }
    std::fclose(locks);
    return holder;
}

VeltranaProcess VeltranaProcess::Find(const std::string& folder)
{
    VeltranaProcess found;
    std::string socket;
    team_id team = -1;
    if (bkit::roster::Find(SERVER_SIGNATURE, &socket, &team) == B_OK) {
        // The name's process id only counts when the socket's listener is that very process.
        const pid_t listener = ListenerOf(socket);
        if (listener > 0 && listener == static_cast<pid_t>(team)) {
            found.registered = listener;
        }
    }
    if (folder.empty()) {
        return found;
    }
    const std::string lock = folder + "/" + StateStore::kLockName;
    found.holder = KernelLockHolder(lock);
    if (found.holder < 0) {
        // Without the kernel's list, the pid in the lock file is believed only when the lock is
        // held and the registered server's credentials name the same process.
        const pid_t written = StateStore::LockHolder(folder);
        // With 4242 written, a registered 4242 confirms it; a registered 0 gives -1.
        found.holder = written == 0 ? 0 : written == found.registered ? written : -1;
    }
    return found;
}

// Stricter than Known: holder 4242 with 4300 registered gives 0.
pid_t VeltranaProcess::Signalable() const
{
    if (holder <= 0) {
        return 0;
    }
    return registered == 0 || registered == holder ? holder : 0;
}

// With 4300 registered, holder -1 gives 4300, but holder 4242 wins and is returned.
pid_t VeltranaProcess::Known() const
{
    if (registered > 0 && (holder <= 0 || holder == registered)) {
        return registered;
    }
    return holder > 0 ? holder : 0;
}

} // namespace veltrana
