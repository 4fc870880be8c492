/*
 * FileIo: the one way the server opens, reads and writes its files, and packs their bytes.
 *
 * Every file of the state folder is opened here: never through a symbolic link, never waiting
 * on a pipe or a device (the open does not block; the descriptor is then checked to be a
 * regular file of a bounded size, and only then made blocking again). A file that fails a check
 * is refused with a reason the caller logs; the server then starts without it.
 *
 * Replace() puts new bytes in a temporary file of the same folder (created afresh, mode 0600,
 * the same checks), syncs it, renames it over the file and syncs the folder, so a crash at any
 * point leaves either the old file whole or the new one (a caller may defer the syncs to
 * Sync()). A failure removes the temporary file
 * and leaves the old one. The caller names the temporary file, so that it can recognise
 * leftovers of a crash; the name must be unique among the writers of the folder, and whatever
 * already has that name is a leftover and is removed first.
 *
 * The stored forms are packed in the machine's byte order with Put() and read back with Get(),
 * which never reads past the end; each carries an FNV-1a hash of its bytes.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace veltrana {

class FileIo {
public:
    enum class ReadResult { kRead, kMissing, kRefused, kFailed };

    // The FNV-1a offset basis, and the one files of the first replay format were hashed with.
    static constexpr uint64_t kFnvBasis = 14695981039346656037ull;
    static constexpr uint64_t kOldFnvBasis = 1469598103934665603ull;

    // Opens `name` in the folder open as `folder` (AT_FDCWD: relative to the working folder)
    // with `flags` (O_RDONLY, O_WRONLY or O_RDWR, O_APPEND, O_CREAT, O_EXCL), never following a
    // link and never blocking. The descriptor (the caller's to close) is of a regular file of at
    // most `maxSize` bytes, else -1 with *why set; errno is ENOENT when there is no such file.
    static int Open(int folder, const std::string& name, int flags, size_t maxSize,
                    std::string* why);

    // Reads the whole file, at most `maxSize` bytes. kMissing: there is none; kRefused: it is
    // not a regular file (a link, a pipe, a device, a folder) or is too large; kFailed: it could
    // not be opened or read. *why says which, naming the file as `shown`. `info`, when given,
    // receives the file's status with kRead.
    static ReadResult Read(int folder, const std::string& name, const std::string& shown,
                           size_t maxSize, std::vector<uint8_t>* bytes, std::string* why,
                           struct stat* info = nullptr);

    // Replaces `name` in the folder open as `folder` (a descriptor the caller keeps; its path
    // `folderPath` is for messages only). `beforeRename`, when set, runs once the temporary
    // file is written (and synced). False with a reason on any failure. Without `durable` the
    // file and the folder are not synced: the caller calls Sync() afterwards, and until then a
    // crash of the machine (not of the process) may leave a damaged file.
    static bool Replace(int folder, const std::string& folderPath, const std::string& name,
                        const std::string& temporary, const std::vector<uint8_t>& bytes,
                        std::string* why, const std::function<void()>& beforeRename = {},
                        bool durable = true);

    // Syncs `name` in the folder and the folder itself; false with a reason.
    static bool Sync(int folder, const std::string& folderPath, const std::string& name,
                     std::string* why);

    // The same for a file named by its path: the folder is the path's parent, and the temporary
    // file's name is unique among the writers of this process and the processes that share
    // the folder.
    static bool Replace(const std::string& path, const std::vector<uint8_t>& bytes,
                        std::string* why);
    // Replace(), then the new file opened for appending: its descriptor (the caller closes it),
    // or -1 with the reason in *why.
    static int ReplaceForAppending(const std::string& path, const std::vector<uint8_t>& bytes,
                                   std::string* why);

    // Writes all of the bytes to the descriptor, through short writes and interruptions.
    static bool WriteAll(int fd, const uint8_t* data, size_t size);

    static uint64_t Fnv1a(const uint8_t* data, size_t size, uint64_t basis = kFnvBasis);

    // Appends the value's bytes.
    template <typename T> static void Put(std::vector<uint8_t>* out, T value)
    {
        const size_t at = out->size();
        out->resize(at + sizeof(T));
        std::memcpy(out->data() + at, &value, sizeof(T));
    }

    // Reads a value at *at and moves past it; false, with nothing read, at the end.
    template <typename T> static bool Get(const std::vector<uint8_t>& in, size_t* at, T* value)
    {
        if (*at > in.size() || in.size() - *at < sizeof(T)) {
            return false;
        }
        std::memcpy(value, in.data() + *at, sizeof(T));
        *at += sizeof(T);
        return true;
    }
};

} // namespace veltrana
