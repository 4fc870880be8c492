/*
 * Opens a folder only after its kind, owner and permission bits pass, and hands back a descriptor
 * tied to the folder that was checked. Open() examines the path, opens it and examines the result
 * again; each failure goes through Fail(), which records the reason and gives the -1 to return.
 * StateFolder() only composes a path and neither creates nor checks it.
 */
#include <bkit/PrivateFolder.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bkit {

namespace {

// What both lstat() and fstat() of the folder must show; kNone when it passes.
PrivateFolder::Fault CheckStat(const struct stat& st, mode_t forbiddenMode,
                               PrivateFolder::Finding* finding)
{
    // Stored before the tests, so a refusal can name the owner and mode found.
    finding->owner = st.st_uid;
    finding->mode = st.st_mode & 07777;
    if (!S_ISDIR(st.st_mode)) {
        return PrivateFolder::Fault::kNotAFolder;
    }
    if (st.st_uid != geteuid()) {
        return PrivateFolder::Fault::kOtherOwner;
    }
    // One forbidden bit is enough: mode 0755 passes with 022 but fails with 077.
    if ((st.st_mode & forbiddenMode) != 0) {
        return PrivateFolder::Fault::kOpenToOthers;
    }
    return PrivateFolder::Fault::kNone;
}

int Fail(PrivateFolder::Finding* finding, PrivateFolder::Fault fault, int error = 0)
{
    finding->fault = fault;
    finding->error = error;
    return -1;
}

} // namespace

int PrivateFolder::Open(const std::string& path, bool create, mode_t forbiddenMode,
                        Finding* finding)
{
    *finding = Finding{};
    // An existing entry is no error here, because the checks below decide whether it will do.
    if (create && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return Fail(finding, Fault::kCannotCreate, errno);
    }

    struct stat linkStat {};
    if (lstat(path.c_str(), &linkStat) != 0) {
        return Fail(finding, Fault::kCannotExamine, errno);
    }
    // Tested before CheckStat(), which would report a link as kNotAFolder.
    if (S_ISLNK(linkStat.st_mode)) {
        return Fail(finding, Fault::kSymbolicLink);
    }
    if (Fault fault = CheckStat(linkStat, forbiddenMode, finding); fault != Fault::kNone) {
        return Fail(finding, fault);
    }

    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return Fail(finding, Fault::kCannotOpen, errno);
    }
    struct stat openStat {};
    if (fstat(fd, &openStat) != 0) {
        // Saved first, since close() may overwrite errno.
        const int error = errno;
        close(fd);
        return Fail(finding, Fault::kCannotExamineOpened, error);
    }
    // Device and inode together identify a folder; the same folder is still checked again, as its
    // owner or mode may have changed since lstat().
    Fault fault = openStat.st_dev != linkStat.st_dev || openStat.st_ino != linkStat.st_ino
                      ? Fault::kChanged
                      : CheckStat(openStat, forbiddenMode, finding);
    if (fault != Fault::kNone) {
        close(fd);
        return Fail(finding, fault);
    }
    return fd;
}

std::string PrivateFolder::StateFolder(const std::string& name)
{
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative or empty value is passed over, so the result never depends on the working
    // directory.
    if (state != nullptr && state[0] == '/') {
        return std::string(state) + "/" + name;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.local/state/" + name;
    }
    return {};
}

} // namespace bkit
