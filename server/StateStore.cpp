#include "StateStore.h"

#include "AtomicFile.h"

#include <bkit/PrivateFolder.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace veltrana {

namespace {

// Large enough for the largest network the limits allow, and what is stored beside it.
constexpr size_t kMaxFileSize = 64 * 1024 * 1024;

std::string Errno(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

pid_t ReadPid(int fd)
{
    char text[32] = {};
    ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) {
        return 0;
    }
    char* end = nullptr;
    long pid = std::strtol(text, &end, 10);
    return pid > 0 && pid < (1L << 30) ? static_cast<pid_t>(pid) : 0;
}

} // namespace

StateStore::StateStore(std::string folder) : fFolder(std::move(folder))
{
    while (fFolder.size() > 1 && fFolder.back() == '/') {
        fFolder.pop_back();
    }
}

StateStore::~StateStore()
{
    // The lock goes with the descriptor; the file stays, so that no second server can lock a
    // file the first one still holds open under the same name.
    if (fLockFd >= 0) {
        ::close(fLockFd);
    }
    if (fFolderFd >= 0) {
        ::close(fFolderFd);
    }
}

std::string StateStore::DefaultFolder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        return std::string(state) + "/veltrana";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.local/state/veltrana";
    }
    return {};
}

bool StateStore::Open(std::string* why)
{
    if (fFolder.empty() || fFolder[0] != '/') {
        *why = "the state folder \"" + fFolder + "\" is not an absolute path";
        return false;
    }
    // Creates each missing parent; the folder itself is made private by the check.
    for (size_t at = 1; at < fFolder.size(); at++) {
        if (fFolder[at] != '/') {
            continue;
        }
        std::string part = fFolder.substr(0, at);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            *why = Errno("cannot create " + part);
            return false;
        }
    }
    // Others may read the network, as they may read the rest of the user's files, but nobody
    // else may change it.
    bkit::PrivateFolder::Finding finding;
    int fd = bkit::PrivateFolder::Open(fFolder, true, 022, &finding);
    if (fd >= 0) {
        fFolderFd = fd;
        return true;
    }
    const std::string error = std::strerror(finding.error);
    using Fault = bkit::PrivateFolder::Fault;
    switch (finding.fault) {
    case Fault::kCannotCreate:
        *why = "cannot create " + fFolder + ": " + error;
        break;
    case Fault::kCannotExamine:
        *why = "cannot examine " + fFolder + ": " + error;
        break;
    case Fault::kSymbolicLink:
        *why = fFolder + " is a symbolic link; pass the folder it points to with --state-dir";
        break;
    case Fault::kNotAFolder:
        *why = fFolder + " is not a folder; remove it or pass another folder with --state-dir";
        break;
    case Fault::kOtherOwner:
        *why = fFolder + " belongs to user " + std::to_string(finding.owner) + ", not to user " +
               std::to_string(::geteuid()) +
               "; use a folder of your own (--state-dir) or remove this one";
        break;
    case Fault::kOpenToOthers: {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(finding.mode & 0777));
        *why = fFolder + " has mode " + mode +
               ", writable by other users; make it private with: chmod 700 " + fFolder;
        break;
    }
    case Fault::kCannotOpen:
        *why = "cannot open " + fFolder + ": " + error;
        break;
    case Fault::kCannotExamineOpened:
    case Fault::kChanged:
    case Fault::kNone:
        *why = fFolder + " changed while it was checked; start the server again";
        break;
    }
    return false;
}

bool StateStore::Lock(pid_t* holder, std::string* why)
{
    *holder = 0;
    int fd = ::openat(fFolderFd, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                      0600);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *why = fd < 0 ? Errno("cannot open the lock file " + fFolder + "/" + kLockName)
                      : fFolder + "/" + kLockName + " is not a regular file; remove it";
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            *holder = ReadPid(fd);
            *why = "another process holds the lock of " + fFolder;
        } else {
            *why = Errno("cannot lock " + fFolder + "/" + kLockName);
        }
        ::close(fd);
        return false;
    }
    std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        // The lock holds without the process id; only the report of a second server suffers.
    }
    fLockFd = fd;
    return true;
}

pid_t StateStore::LockHolder(const std::string& folder)
{
    std::string path = folder + "/" + kLockName;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    pid_t holder = 0;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
        if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            holder = ReadPid(fd);
            if (holder == 0) {
                holder = -1;
            }
        }
    }
    ::close(fd);
    return holder;
}

std::string StateStore::RemoveLeftovers()
{
    std::string removed;
    int fd = ::dup(fFolderFd);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0) {
            ::close(fd);
        }
        return removed;
    }
    ::rewinddir(dir);
    const size_t prefix = std::strlen(kTemporaryPrefix);
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, kTemporaryPrefix, prefix) == 0) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        if (::unlinkat(fFolderFd, name.c_str(), 0) == 0) {
            removed += "removed the unfinished save " + fFolder + "/" + name + "; ";
        }
    }
    return removed;
}

StateStore::LoadResult StateStore::Load(Network* network, std::string* message)
{
    // A temporary file is what a save cut short leaves; the real file is still whole. The lock
    // is held, so no other server is writing one.
    *message = RemoveLeftovers();
    int fd = ::openat(fFolderFd, kFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            *message += "no saved network in " + fFolder;
            return LoadResult::kNone;
        }
        if (errno == ELOOP) {
            *message += FilePath() + " is a symbolic link, not read; remove it";
            return LoadResult::kError;
        }
        *message += Errno("cannot open " + FilePath());
        return LoadResult::kError;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *message += FilePath() + " is not a regular file, not read; remove it";
        return LoadResult::kError;
    }
    std::vector<uint8_t> bytes;
    bool tooLarge = static_cast<uint64_t>(info.st_size) > kMaxFileSize;
    uint8_t buffer[65536];
    while (!tooLarge) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            *message += Errno("cannot read " + FilePath());
            ::close(fd);
            return LoadResult::kError;
        }
        if (n == 0) {
            break;
        }
        if (bytes.size() + static_cast<size_t>(n) > kMaxFileSize) {
            tooLarge = true;
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    std::string why = "file is too large";
    if (!tooLarge && Network::Deserialize(bytes, network, &why)) {
        *message += "loaded the network from " + FilePath();
        return LoadResult::kLoaded;
    }
    *message += FilePath() + " is damaged (" + why + ")";
    if (::renameat(fFolderFd, kFileName, fFolderFd,
                   (std::string(kFileName) + ".damaged").c_str()) == 0) {
        *message += "; set aside as " + DamagedPath();
    } else {
        *message += "; " + Errno("cannot set it aside");
    }
    return LoadResult::kDamaged;
}

bool StateStore::Sync(std::string* why)
{
    if (fFolderFd < 0) {
        *why = "the state folder is not open";
        return false;
    }
    return AtomicFile::Sync(fFolderFd, fFolder, kFileName, why);
}

bool StateStore::Save(const Network& network, std::string* why, bool durable)
{
    if (fFolderFd < 0) {
        *why = "the state folder is not open";
        return false;
    }
    // Lets the tests stop the process where a crash hurts most: the new file is written, the
    // old one not yet replaced.
    std::function<void()> beforeRename;
    const char* fault = std::getenv("VELTRANA_FAULT");
    if (fault != nullptr && std::strcmp(fault, "kill-before-rename") == 0) {
        beforeRename = [] { ::raise(SIGKILL); };
    }
    return AtomicFile::Write(fFolderFd, fFolder, kFileName,
                             kTemporaryPrefix + std::to_string(::getpid()), network.Serialize(),
                             why, beforeRename, durable);
}

} // namespace veltrana
