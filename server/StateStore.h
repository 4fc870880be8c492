// StateStore: the trained network on disk, so that it outlives the server process.
//
// One file, "network.vnet", in the state folder ($XDG_STATE_HOME/veltrana, by default
// ~/.local/state/veltrana, or the folder given on the command line). A save writes a
// temporary file next to it (mode 0600), syncs it, renames it over the old file and syncs the
// folder, so a crash at any point leaves either the old network or the new one, never a mix.
// A file that fails any check on load (magic, version, sizes, checksum, finite values) is
// reported, renamed to "network.vnet.damaged" and never used.
#pragma once

#include "Network.h"

#include <string>

namespace veltrana {

class StateStore {
public:
    explicit StateStore(std::string folder);

    // The default folder: $XDG_STATE_HOME/veltrana, else $HOME/.local/state/veltrana; empty
    // when neither variable is set.
    static std::string DefaultFolder();

    enum class LoadResult { kLoaded, kNone, kDamaged, kError };

    // Reads the saved network. kDamaged: the file was set aside; kError: it could not be read.
    // `message` says what happened, for the log.
    LoadResult Load(Network* network, std::string* message);

    // Saves atomically; false with a reason on any failure (the old file then stays).
    bool Save(const Network& network, std::string* why);

    const std::string& Folder() const { return fFolder; }
    std::string FilePath() const { return fFolder + "/network.vnet"; }
    std::string TemporaryPath() const { return FilePath() + ".tmp"; }
    std::string DamagedPath() const { return FilePath() + ".damaged"; }

private:
    bool MakeFolder(std::string* why);

    std::string fFolder;
};

} // namespace veltrana
