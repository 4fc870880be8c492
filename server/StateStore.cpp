#include "StateStore.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace veltrana {

namespace {

constexpr size_t kMaxFileSize = 64 * 1024 * 1024;

std::string Errno(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

StateStore::StateStore(std::string folder) : fFolder(std::move(folder)) {}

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

bool StateStore::MakeFolder(std::string* why)
{
    // Creates each missing component; the last one is private to the user.
    for (size_t at = 1; at <= fFolder.size(); at++) {
        if (at != fFolder.size() && fFolder[at] != '/') {
            continue;
        }
        std::string part = fFolder.substr(0, at);
        if (::mkdir(part.c_str(), at == fFolder.size() ? 0700 : 0755) != 0 && errno != EEXIST) {
            *why = Errno("cannot create " + part);
            return false;
        }
    }
    struct stat info {};
    if (::stat(fFolder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *why = fFolder + " is not a folder";
        return false;
    }
    return true;
}

StateStore::LoadResult StateStore::Load(Network* network, std::string* message)
{
    // A temporary file is what a save cut short leaves; the real file is still whole.
    if (::unlink(TemporaryPath().c_str()) == 0) {
        *message = "removed the unfinished save " + TemporaryPath() + "; ";
    } else {
        message->clear();
    }
    int fd = ::open(FilePath().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            *message += "no saved network in " + fFolder;
            return LoadResult::kNone;
        }
        *message += Errno("cannot open " + FilePath());
        return LoadResult::kError;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    bool tooLarge = false;
    for (;;) {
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
    if (::rename(FilePath().c_str(), DamagedPath().c_str()) == 0) {
        *message += "; set aside as " + DamagedPath();
    } else {
        *message += "; " + Errno("cannot set it aside");
    }
    return LoadResult::kDamaged;
}

bool StateStore::Save(const Network& network, std::string* why)
{
    if (!MakeFolder(why)) {
        return false;
    }
    std::vector<uint8_t> bytes = network.Serialize();
    std::string temporary = TemporaryPath();
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *why = Errno("cannot create " + temporary);
        return false;
    }
    if (!WriteAll(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0) {
        *why = Errno("cannot write " + temporary);
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    }
    ::close(fd);
    // Lets the tests stop the process where a crash hurts most: the new file is written, the
    // old one not yet replaced.
    const char* fault = std::getenv("VELTRANA_FAULT");
    if (fault != nullptr && std::strcmp(fault, "kill-before-rename") == 0) {
        ::raise(SIGKILL);
    }
    if (::rename(temporary.c_str(), FilePath().c_str()) != 0) {
        *why = Errno("cannot rename " + temporary);
        ::unlink(temporary.c_str());
        return false;
    }
    int dir = ::open(fFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace veltrana
