/*
 * Replaces a file's contents by way of a temporary file and a rename. The Write() that takes a
 * path opens the parent folder, hands its descriptor to the other Write() and closes it
 * afterwards. That one creates, fills, optionally syncs, closes and renames, strictly in this
 * order. Nothing is shared between calls: all state is in the arguments, and *why is set only on
 * failure, so it must point to a string.
 */
#include "AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace veltrana {

bool AtomicFile::WriteAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        // A signal arrived before any byte was taken, so the same range is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as failure too, since retrying a write that makes no progress could loop
        // forever.
        if (n <= 0) {
            return false;
        }
        // After a short write only the rest is sent: of 10 bytes with 4 taken, the next round
        // starts at byte 4 with size 6.
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool AtomicFile::Write(int folder, const std::string& folderPath, const std::string& name,
                       const std::string& temporary, const std::vector<uint8_t>& bytes,
                       std::string* why, const std::function<void()>& beforeRename, bool durable)
{
    const std::string temporaryPath = folderPath + "/" + temporary;
    int fd = ::openat(folder, temporary.c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *why = "cannot create " + temporaryPath + ": " + std::strerror(errno);
        return false;
    }
    // The sync must come before the rename, or the new name could reach the disk ahead of the
    // bytes. Without durable, the && skips fsync altogether.
    if (!WriteAll(fd, bytes.data(), bytes.size()) || (durable && ::fsync(fd) != 0)) {
        *why = "cannot write " + temporaryPath + ": " + std::strerror(errno);
        ::close(fd);
        ::unlinkat(folder, temporary.c_str(), 0);
        return false;
    }
    ::close(fd);
    if (beforeRename) {
        beforeRename();
    }
    if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        *why = "cannot rename " + temporaryPath + ": " + std::strerror(errno);
        ::unlinkat(folder, temporary.c_str(), 0);
        return false;
    }
    if (durable) {
        ::fsync(folder);
    }
    return true;
}

bool AtomicFile::Sync(int folder, const std::string& folderPath, const std::string& name,
                      std::string* why)
{
    int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 || ::fsync(fd) != 0) {
        *why = "cannot sync " + folderPath + "/" + name + ": " + std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    ::close(fd);
    ::fsync(folder);
    return true;
}

bool AtomicFile::Write(const std::string& path, const std::string& temporary,
                       const std::vector<uint8_t>& bytes, std::string* why)
{
    const size_t slash = path.rfind('/');
    const std::string folderPath = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    int folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        *why = "cannot open the folder " + folderPath + ": " + std::strerror(errno);
        return false;
    }
    const bool written = Write(folder, folderPath, name, temporary, bytes, why);
    ::close(folder);
    return written;
}

} // namespace veltrana
