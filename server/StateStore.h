/*
 * StateStore: the trained network on disk, so that it outlives the server process.
 *
 * One file, "network.vnet", in the state folder ($XDG_STATE_HOME/veltrana, by default
 * ~/.local/state/veltrana, or the folder given on the command line). Open() creates the folder
 * (mode 0700) when it is missing and checks it with the rule the roster's folder follows
 * (bkit::PrivateFolder): a real folder, not a symbolic link, owned by the user and not
 * writable by anyone else; every later file operation goes through the descriptor it opened,
 * so the folder cannot be swapped afterwards.
 * Lock() holds an exclusive lock on "veltrana.lock" in the folder for the life of the process,
 * so that one server at a time uses the folder; the file holds the holder's process id. Whatever
 * is at that name that is not a regular file (a link, a pipe, a folder) is set aside as
 * "veltrana.lock.damaged" and a new lock file made.
 *
 * Read() reads the saved files before the lock is taken, so that no file, however bad, keeps
 * the lock from another server; Settle() then, under the lock, removes what an interrupted save
 * left and sets a damaged network aside. Every file is opened through FileIo: never through a
 * link, never waiting on a pipe or a device, a regular file of a bounded size; one that is not
 * is reported, left as it is and not used.
 *
 * A save writes a temporary file named after the process (FileIo::Replace), so a crash at any
 * point leaves either the old network or the new one, never a mix. A file that fails a check on
 * load (magic, version, sizes, checksum, finite values) is reported, renamed to
 * "network.vnet.damaged" and never used.
 */
#pragma once

#include "Network.h"

#include <cstdint>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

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
    // unknown) or the lock file cannot be used (*why says which). *message, when not empty,
    // says what was set aside on the way, for the log.
    bool Lock(pid_t* holder, std::string* why, std::string* message = nullptr);

    // The process that holds the lock of the folder, 0 when none does (or the folder has no
    // lock file). Does not create or lock anything.
    static pid_t LockHolder(const std::string& folder);

    enum class LoadResult { kLoaded, kNone, kDamaged, kError };

    // Reads the saved network and the replay memory's bytes (ReplayBytes()), lock or not.
    // kDamaged: the network's file fails its checks; kError: it could not be read (or is not
    // a regular file, and is left as it is). `message` says what happened.
    LoadResult Read(Network* network, std::string* message);

    // Under the lock, after Read(): removes the temporary files of interrupted saves and sets a
    // damaged network's file aside (unless another has replaced it since). What was done, for
    // the log; empty when nothing was.
    std::string Settle();

    // Read() and Settle() at once, for a caller that holds the lock.
    LoadResult Load(Network* network, std::string* message);

    // The replay memory's file as Read() found it; empty when there was none to use.
    const std::vector<uint8_t>& ReplayBytes() const { return fReplayBytes; }
    // Whether Read() found something at the replay memory's name that it could not use.
    bool ReplayRefused() const { return fReplayRefused; }

    // Saves atomically; false with a reason on any failure (the old file then stays). Without
    // `durable` the file is renamed into place unsynced, and Sync() makes it durable later.
    bool Save(const Network& network, std::string* why, bool durable = true);
    bool Sync(std::string* why);

    // Runs in each save once the new file is written (and synced), before it replaces the old
    // one (for the tests' fault hooks).
    void SetBeforeReplace(std::function<void()> hook) { fBeforeReplace = std::move(hook); }

    const std::string& Folder() const { return fFolder; }
    std::string FilePath() const { return fFolder + "/" + kFileName; }
    std::string DamagedPath() const { return FilePath() + ".damaged"; }
    std::string ReplayPath() const { return fFolder + "/" + kReplayName; }

    static constexpr const char* kFileName = "network.vnet";
    static constexpr const char* kReplayName = "replay.vrpl";
    static constexpr const char* kLockName = "veltrana.lock";
    // A temporary file's name starts with this and ends in the saving process's id.
    static constexpr const char* kTemporaryPrefix = "network.vnet.tmp.";

private:
    // Removes temporary files that earlier saves left behind; what was removed, for the log.
    std::string RemoveLeftovers();
    // Renames what is at `name` to name.damaged when it is still the file `seen` describes
    // (from fstatat without following links); false with a reason otherwise.
    bool SetAside(const std::string& name, const struct stat& seen, std::string* why);

    std::string fFolder;
    int fFolderFd = -1;
    int fLockFd = -1;
    std::vector<uint8_t> fReplayBytes;
    bool fReplayRefused = false;
    // The damaged network's file Read() found, to be set aside by Settle().
    bool fDamaged = false;
    dev_t fDamagedDevice = 0;
    ino_t fDamagedInode = 0;
    std::function<void()> fBeforeReplace;
};

} // namespace veltrana
