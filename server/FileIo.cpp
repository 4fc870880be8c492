/*
 * Opens, reads and replaces files with checks made on the open descriptor. Read(), Sync() and both
 * forms of Replace() reach their files through Open(), which reports failure as -1, a reason and
 * an errno that its callers branch on. The Replace() that takes a path derives the folder and a
 * temporary name, then calls the one that takes a descriptor; ReplaceForAppending() builds on it.
 * The only state kept between calls is the counter behind the temporary names.
 */
#include "FileIo.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrana {

namespace {

// What is at a name that cannot be opened as a regular file, for the messages.
const char* Kind(mode_t mode)
{
    if (S_ISLNK(mode)) {
        return "a symbolic link";
    }
    if (S_ISFIFO(mode)) {
        return "a pipe";
    }
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

// A refused name keeps an errno that the callers tell from a missing file.
int Refuse(int fd, std::string* why, std::string text)
{
    // Callers pass -1 when the open itself failed and there is nothing to close.
    if (fd >= 0) {
        ::close(fd);
    }
    *why = std::move(text);
    // Set last, since close() and the string assignment may change errno. Read() turns this value
    // into kRefused.
    errno = EPERM;
    return -1;
}

} // namespace

int FileIo::Open(int folder, const std::string& name, int flags, size_t maxSize, std::string* why)
{
    // O_NONBLOCK keeps the open from waiting for the other end of a pipe, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. The mode 0600 matters only when flags holds
    // O_CREAT.
    const int fd = ::openat(folder, name.c_str(),
                            flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Saved at once, because fstatat() and the building of the message can overwrite errno
        // before the callers see it.
        const int error = errno;
        struct stat named {};
        // A link, a pipe without a reader, a folder opened for writing: say what is there.
        if ((error == ELOOP || error == ENXIO || error == EISDIR || error == EWOULDBLOCK) &&
            ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0) {
            return Refuse(-1, why, name + " is " + Kind(named.st_mode) + ", not a file");
        }
        *why = "cannot open " + name + ": " + std::strerror(error);
        errno = error;
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        *why = "cannot examine " + name + ": " + std::strerror(error);
        errno = error;
        return -1;
    }
    // Asked of the descriptor rather than the name, so the answer holds for the very file that
    // will be read or written, even if the name is changed meanwhile.
    if (!S_ISREG(info.st_mode)) {
        return Refuse(fd, why, name + " is " + Kind(info.st_mode) + ", not a file");
    }
    // Callers without a bound pass SIZE_MAX. For a file opened for writing, this is the size
    // before anything is written.
    if (static_cast<uint64_t>(info.st_size) > maxSize) {
        return Refuse(fd, why,
                      name + " is too large (" + std::to_string(info.st_size) + " bytes, at most " +
                          std::to_string(maxSize) + ")");
    }
    // A regular file: from here on its reads and writes may wait as usual.
    const int status = ::fcntl(fd, F_GETFL);
    // Clears just this one flag and keeps the others, such as O_APPEND, which
    // ReplaceForAppending() relies on.
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        *why = "cannot use " + name + ": " + std::strerror(error);
        errno = error;
        return -1;
    }
    return fd;
}

FileIo::ReadResult FileIo::Read(int folder, const std::string& name, const std::string& shown,
                                size_t maxSize, std::vector<uint8_t>* bytes, std::string* why,
                                struct stat* info)
{
    // Cleared before anything can fail, so old contents never pass for the file's. The bytes are
    // meant to be used only with kRead: a read error midway returns kFailed with the part read so
    // far still in place.
    bytes->clear();
    std::string reason;
    const int fd = Open(folder, name, O_RDONLY, maxSize, &reason);
    if (fd < 0) {
        if (errno == ENOENT) {
            *why = "there is no " + shown;
            return ReadResult::kMissing;
        }
        // Taken before the string work below, which could change errno.
        const bool refused = errno == EPERM;
        // The reason names the file as it was opened; the caller's name for it is clearer.
        const size_t at = reason.find(name);
        *why = at == std::string::npos ? reason : reason.replace(at, name.size(), shown);
        return refused ? ReadResult::kRefused : ReadResult::kFailed;
    }
    // Uses the descriptor being read, so the status belongs to the same file as the bytes.
    if (info != nullptr && ::fstat(fd, info) != 0) {
        *why = "cannot examine " + shown + ": " + std::strerror(errno);
        ::close(fd);
        return ReadResult::kFailed;
    }
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            *why = "cannot read " + shown + ": " + std::strerror(errno);
            ::close(fd);
            return ReadResult::kFailed;
        }
        // Zero is the end of the file. The loop runs until then instead of trusting the size seen
        // at opening.
        if (n == 0) {
            break;
        }
        // The file may grow after the check.
        if (bytes->size() + static_cast<size_t>(n) > maxSize) {
            *why = shown + " is too large (more than " + std::to_string(maxSize) + " bytes)";
            ::close(fd);
            bytes->clear();
            return ReadResult::kRefused;
        }
        bytes->insert(bytes->end(), buffer, buffer + n);
    }
    ::close(fd);
    return ReadResult::kRead;
}

bool FileIo::WriteAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write of zero bytes is treated as failure, as repeating it might never end. An empty
        // buffer does not get here: the loop is skipped and the result is true.
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool FileIo::Replace(int folder, const std::string& folderPath, const std::string& name,
                     const std::string& temporary, const std::vector<uint8_t>& bytes,
                     std::string* why, const std::function<void()>& beforeRename, bool durable)
{
    const std::string temporaryPath = folderPath + "/" + temporary;
    std::string reason;
    // O_EXCL makes the open fail if anything has this name, even a dangling link, so the bytes
    // always go to a file made by this call.
    int fd = Open(folder, temporary, O_WRONLY | O_CREAT | O_EXCL, SIZE_MAX, &reason);
    if (fd < 0 && errno == EEXIST) {
        // The name is this writer's own: what is there is left from a crash (or was put there),
        // and is never written through.
        if (::unlinkat(folder, temporary.c_str(), 0) != 0 && errno == EISDIR) {
            ::unlinkat(folder, temporary.c_str(), AT_REMOVEDIR);
        }
        fd = Open(folder, temporary, O_WRONLY | O_CREAT | O_EXCL, SIZE_MAX, &reason);
    }
    if (fd < 0) {
        *why = "cannot create " + temporaryPath + ": " + reason;
        return false;
    }
    // The bytes are synced before the rename, so the final name does not come to stand for data
    // that is not yet on disk.
    if (!WriteAll(fd, bytes.data(), bytes.size()) || (durable && ::fsync(fd) != 0)) {
        *why = "cannot write " + temporaryPath + ": " + std::strerror(errno);
        ::close(fd);
        ::unlinkat(folder, temporary.c_str(), 0);
        return false;
    }
    ::close(fd);
    // Runs with the temporary file complete and closed while the old file still has its name. It
    // is not reached if creating or writing failed.
    if (beforeRename) {
        beforeRename();
    }
    // Both names are taken relative to the same descriptor, so source and target lie in one
    // folder, as an atomic rename within a file system needs.
    if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        *why = "cannot rename " + temporaryPath + ": " + std::strerror(errno);
        ::unlinkat(folder, temporary.c_str(), 0);
        return false;
    }
    // The new name is an entry of the folder, which has to be synced separately from the file's
    // contents.
    if (durable) {
        ::fsync(folder);
    }
    return true;
}

bool FileIo::Sync(int folder, const std::string& folderPath, const std::string& name,
                  std::string* why)
{
    std::string reason;
    const int fd = Open(folder, name, O_RDONLY, SIZE_MAX, &reason);
    // When the open failed, the message uses Open()'s reason, which can say more than errno, for
    // instance that the name is a link.
    if (fd < 0 || ::fsync(fd) != 0) {
        *why = fd < 0 ? "cannot sync " + folderPath + "/" + name + ": " + reason
                      : "cannot sync " + folderPath + "/" + name + ": " + std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    ::close(fd);
    ::fsync(folder);
    return true;
}

bool FileIo::Replace(const std::string& path, const std::vector<uint8_t>& bytes, std::string* why)
{
    static std::atomic<uint64_t> counter{0};
    // "a/b/c" splits into folder "a/b" and name "c", and a bare "c" gets the folder ".". For "/c"
    // the folder part is empty, which is why the open below puts "/" in its place.
    const size_t slash = path.rfind('/');
    const std::string folderPath = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The process id separates processes and the atomic counter separates threads and calls. For
    // "model" in process 1200, the first call gives "model.tmp.1200.1".
    const std::string temporary =
        name + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++counter);
    const int folder =
        ::open(folderPath.empty() ? "/" : folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        *why = "cannot open the folder " + folderPath + ": " + std::strerror(errno);
        return false;
    }
    const bool written = Replace(folder, folderPath, name, temporary, bytes, why);
    ::close(folder);
    return written;
}

uint64_t FileIo::Fnv1a(const uint8_t* data, size_t size, uint64_t basis)
{
    // Empty input returns the basis unchanged. Passing an earlier result as the basis continues
    // that hash, so data can be hashed in pieces. The product wraps modulo 2^64, as unsigned
    // arithmetic defines.
    uint64_t hash = basis;
    for (size_t i = 0; i < size; i++) {
        hash = (hash ^ data[i]) * 1099511628211ull;
    }
    return hash;
}

int FileIo::ReplaceForAppending(const std::string& path, const std::vector<uint8_t>& bytes,
                                std::string* why)
{
    if (!Replace(path, bytes, why)) {
        return -1;
    }
    // Opened by name only after the rename, so the descriptor refers to the new file. If this step
    // fails, -1 is returned although the contents have already been replaced.
    const int fd = Open(AT_FDCWD, path, O_WRONLY | O_APPEND, SIZE_MAX, why);
    return fd;
}

} // namespace veltrana
