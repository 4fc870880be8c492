#include "StateStore.h"

#include "FileIo.h"

#include <bkit/PrivateFolder.h>

#include <cerrno>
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
// A lock file holds a process id.
constexpr size_t kMaxLockSize = 4096;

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
    return bkit::PrivateFolder::StateFolder("veltrana");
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

bool StateStore::Lock(pid_t* holder, std::string* why, std::string* message)
{
    *holder = 0;
    why->clear();
    const std::string shown = fFolder + "/" + kLockName;
    std::string reason;
    int fd = FileIo::Open(fFolderFd, kLockName, O_RDWR | O_CREAT, kMaxLockSize, &reason);
    if (fd < 0 && errno == EPERM) {
        // Not a lock file: a link, a pipe, a folder or a huge file put in its place. Nobody
        // can hold it, so it goes aside for a new one.
        struct stat seen {};
        if (::fstatat(fFolderFd, kLockName, &seen, AT_SYMLINK_NOFOLLOW) != 0 ||
            !SetAside(kLockName, seen, why)) {
            if (why->empty()) {
                *why = shown + ": " + reason + "; remove it";
            }
            return false;
        }
        if (message != nullptr) {
            *message = shown + reason.substr(std::strlen(kLockName)) + "; set aside as " + shown +
                       ".damaged";
        }
        fd = FileIo::Open(fFolderFd, kLockName, O_RDWR | O_CREAT, kMaxLockSize, &reason);
    }
    if (fd < 0) {
        *why = "cannot use the lock file " + shown + ": " + reason;
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            *holder = ReadPid(fd);
            *why = "another process holds the lock of " + fFolder;
        } else {
            *why = Errno("cannot lock " + shown);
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

bool StateStore::SetAside(const std::string& name, const struct stat& seen, std::string* why)
{
    const std::string aside = name + ".damaged";
    if (::renameat(fFolderFd, name.c_str(), fFolderFd, aside.c_str()) != 0) {
        *why = Errno("cannot set " + fFolder + "/" + name + " aside");
        return false;
    }
    // Another server may have put a file of its own there in the meantime: it goes back.
    struct stat moved {};
    if (::fstatat(fFolderFd, aside.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0 ||
        moved.st_dev != seen.st_dev || moved.st_ino != seen.st_ino) {
        ::renameat(fFolderFd, aside.c_str(), fFolderFd, name.c_str());
        *why = fFolder + "/" + name + " changed while it was set aside; start the server again";
        return false;
    }
    return true;
}

pid_t StateStore::LockHolder(const std::string& folder)
{
    std::string why;
    int fd = FileIo::Open(AT_FDCWD, folder + "/" + kLockName, O_RDONLY, kMaxLockSize, &why);
    if (fd < 0) {
        return 0;
    }
    pid_t holder = 0;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid()) {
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

StateStore::LoadResult StateStore::Read(Network* network, std::string* message)
{
    fDamaged = false;
    fReplayBytes.clear();
    fReplayRefused = false;
    std::vector<uint8_t> bytes;
    std::string why;
    struct stat info {};
    LoadResult result = LoadResult::kError;
    switch (FileIo::Read(fFolderFd, kFileName, FilePath(), kMaxFileSize, &bytes, &why, &info)) {
    case FileIo::ReadResult::kMissing:
        *message = "no saved network in " + fFolder;
        result = LoadResult::kNone;
        break;
    case FileIo::ReadResult::kRefused:
        *message = why + "; not read, remove it";
        break;
    case FileIo::ReadResult::kFailed:
        *message = why;
        break;
    case FileIo::ReadResult::kRead:
        if (Network::Deserialize(bytes, network, &why)) {
            *message = "loaded the network from " + FilePath();
            result = LoadResult::kLoaded;
        } else {
            *message = FilePath() + " is damaged (" + why + ")";
            fDamaged = true;
            fDamagedDevice = info.st_dev;
            fDamagedInode = info.st_ino;
            result = LoadResult::kDamaged;
        }
        break;
    }
    if (result == LoadResult::kLoaded) {
        const std::string replay = ReplayPath();
        switch (FileIo::Read(fFolderFd, kReplayName, replay, kMaxFileSize, &fReplayBytes, &why)) {
        case FileIo::ReadResult::kRead:
        case FileIo::ReadResult::kMissing:
            break;
        case FileIo::ReadResult::kRefused:
        case FileIo::ReadResult::kFailed:
            *message += "; " + why + ", not read";
            fReplayRefused = true;
            break;
        }
    }
    return result;
}

std::string StateStore::Settle()
{
    // A temporary file is what a save cut short leaves; the real file is still whole. The lock
    // is held, so no other server is writing one.
    std::string done = RemoveLeftovers();
    if (fDamaged) {
        fDamaged = false;
        struct stat seen {};
        seen.st_dev = fDamagedDevice;
        seen.st_ino = fDamagedInode;
        std::string why;
        if (SetAside(kFileName, seen, &why)) {
            done += "set the damaged " + FilePath() + " aside as " + DamagedPath();
        } else {
            done += why;
        }
    }
    while (done.size() >= 2 && done.compare(done.size() - 2, 2, "; ") == 0) {
        done.resize(done.size() - 2);
    }
    return done;
}

StateStore::LoadResult StateStore::Load(Network* network, std::string* message)
{
    const LoadResult result = Read(network, message);
    if (std::string settled = Settle(); !settled.empty()) {
        *message += "; " + settled;
    }
    return result;
}

bool StateStore::Sync(std::string* why)
{
    if (fFolderFd < 0) {
        *why = "the state folder is not open";
        return false;
    }
    return FileIo::Sync(fFolderFd, fFolder, kFileName, why);
}

bool StateStore::Save(const Network& network, std::string* why, bool durable)
{
    if (fFolderFd < 0) {
        *why = "the state folder is not open";
        return false;
    }
    return FileIo::Replace(fFolderFd, fFolder, kFileName,
                           kTemporaryPrefix + std::to_string(::getpid()), network.Serialize(), why,
                           fBeforeReplace, durable);
}

} // namespace veltrana
