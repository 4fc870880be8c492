// StateStore: the trained network on disk, so that it outlives the server process.
//
// One file, "network.vnet", in the state folder ($XDG_STATE_HOME/veltrana, by default
// ~/.local/state/veltrana, or the folder given on the command line). Open() creates the folder
// (mode 0700) when it is missing and checks it with the rule the roster's folder follows
// (bkit::PrivateFolder): a real folder, not a symbolic link, owned by the user and not
// writable by anyone else; every later file operation goes through the descriptor it opened,
// so the folder cannot be swapped afterwards.
// Lock() holds an exclusive lock on "veltrana.lock" in the folder for the life of the process,
// so that one server at a time uses the folder; the file holds the holder's process id.
//
// A save writes a temporary file named after the process (mode 0600), syncs it, renames it
// over the old file and syncs the folder, so a crash at any point leaves either the old network
// or the new one, never a mix. The network's file is opened without following links and
// without blocking, and must be a regular file of a bounded size. A file that fails a check on
// load (magic, version, sizes, checksum, finite values) is reported, renamed to
// "network.vnet.damaged" and never used.
#pragma once

#include "Network.h"

#include <string>
#include <sys/types.h>

namespace veltrana {

class StateStore {
public:
    explicit StateStore(std::string folder);
    ~StateStore();
    StateStore(const StateStore&) = delete;
    StateStore& operator=(const StateStore&) = delete;

    // The default folder: $XDG_STATE_HOME/veltrana, else $HOME/.local/state/veltrana; empty
    // when neither variable is set.
    static std::string DefaultFolder();

    // Creates (when missing) and checks the folder; false with what is wrong and how to fix
    // it. Must succeed before any other call but LockHolder().
    bool Open(std::string* why);

    // Takes the folder's lock; false when another process holds it (its id in *holder, 0 when
    // unknown) or the lock file cannot be used (*why says which).
    bool Lock(pid_t* holder, std::string* why);

    // The process that holds the lock of the folder, 0 when none does (or the folder has no
    // lock file). Does not create or lock anything.
    static pid_t LockHolder(const std::string& folder);

    enum class LoadResult { kLoaded, kNone, kDamaged, kError };

    // Reads the saved network. kDamaged: the file was set aside; kError: it could not be read
    // (or is not a regular file, and was left as it is). `message` says what happened.
    LoadResult Load(Network* network, std::string* message);

    // Saves atomically; false with a reason on any failure (the old file then stays). Without
    // `durable` the file is renamed into place unsynced, and Sync() makes it durable later.
    bool Save(const Network& network, std::string* why, bool durable = true);
    bool Sync(std::string* why);

    const std::string& Folder() const { return fFolder; }
    std::string FilePath() const { return fFolder + "/" + kFileName; }
    std::string DamagedPath() const { return FilePath() + ".damaged"; }

    static constexpr const char* kFileName = "network.vnet";
    static constexpr const char* kLockName = "veltrana.lock";
    // A temporary file's name starts with this and ends in the saving process's id.
    static constexpr const char* kTemporaryPrefix = "network.vnet.tmp.";

private:
    // Removes temporary files that earlier saves left behind; what was removed, for the log.
    std::string RemoveLeftovers();

    std::string fFolder;
    int fFolderFd = -1;
    int fLockFd = -1;
};

} // namespace veltrana
