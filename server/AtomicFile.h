// AtomicFile: replacing a file of the state folder so that a crash leaves the old or the new one.
//
// Write() puts the bytes in a temporary file of the same folder (mode 0600, never through a
// symbolic link), syncs it, renames it over the file and syncs the folder. A crash at any point
// leaves either the old file whole or the new one, never a mix; a failure removes the temporary
// file and leaves the old one. The caller names the temporary file, so that it can recognise
// leftovers of a crash; the name must be unique among the writers of the folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace veltrana {

class AtomicFile {
public:
    // Replaces `name` in the folder open as `folder` (a descriptor the caller keeps; its path
    // `folderPath` is for messages only). `beforeRename`, when set, runs once the temporary
    // file is written (and synced). False with a reason on any failure. Without `durable` the
    // file and the folder are not synced: the caller calls Sync() afterwards, and until then a
    // crash of the machine (not of the process) may leave a damaged file.
    static bool Write(int folder, const std::string& folderPath, const std::string& name,
                      const std::string& temporary, const std::vector<uint8_t>& bytes,
                      std::string* why, const std::function<void()>& beforeRename = {},
                      bool durable = true);
    // Syncs `name` in the folder and the folder itself; false with a reason.
    static bool Sync(int folder, const std::string& folderPath, const std::string& name,
                     std::string* why);

    // The same for a file named by its path: the folder is the path's parent.
    static bool Write(const std::string& path, const std::string& temporary,
                      const std::vector<uint8_t>& bytes, std::string* why);

    // Writes all of the bytes to the descriptor, through short writes and interruptions.
    static bool WriteAll(int fd, const uint8_t* data, size_t size);
};

} // namespace veltrana
