/*
 * Lets one holder at a time claim an application signature, through an exclusive lock on a file
 * named after it in the roster folder. The open descriptor is the claim: Take() keeps it in fFd,
 * and Release() or the destructor closes it. The kernel drops the lock if the process dies.
 */
#include <bkit/LaunchClaim.h>

#include <bkit/PrivateFolder.h>
#include <bkit/RosterFolder.h>
#include <bkit/UniqueFd.h>

#include <Errors.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bkit::remote {

LaunchClaim::~LaunchClaim()
{
    Release();
}

status_t LaunchClaim::Take(const char* signature)
{
    // A held claim stays as it is, whatever signature is passed.
    if (fFd >= 0) {
        return B_OK;
    }
    if (signature == nullptr || signature[0] == '\0') {
        return B_BAD_VALUE;
    }
    const std::string folder = RosterFolderPath();
    if (status_t status = CheckRosterFolder(folder); status != B_OK) {
        return status;
    }
    // The file is opened in the folder that was checked, never through a link, and never
    // waits on something else put there (a FIFO).
    PrivateFolder::Finding finding;
    UniqueFd folderFd(PrivateFolder::Open(folder, false, 077, &finding));
    if (!folderFd.IsValid()) {
        fprintf(stderr, "bkit roster: %s changed while it was checked; refusing to use it\n",
                folder.c_str());
        return B_PERMISSION_DENIED;
    }
    const std::string name = EscapeSignature(signature) + ".claim";
    UniqueFd fd(openat(folderFd.Get(), name.c_str(),
                       O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd.IsValid()) {
        fprintf(stderr, "bkit roster: cannot open %s/%s: %s\n", folder.c_str(), name.c_str(),
                strerror(errno));
        return B_IO_ERROR;
    }
    struct stat st {};
    // Checks the opened descriptor, not the path, so the file examined is the one locked below.
    if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        fprintf(stderr, "bkit roster: %s/%s is not a file of this user; refusing to use it\n",
                folder.c_str(), name.c_str());
        return B_PERMISSION_DENIED;
    }
    // Does not wait: a claim held elsewhere, even by another LaunchClaim in this process, gives
    // B_NAME_IN_USE.
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return B_NAME_IN_USE;
        }
        fprintf(stderr, "bkit roster: cannot lock %s/%s: %s\n", folder.c_str(), name.c_str(),
                strerror(errno));
        return B_IO_ERROR;
    }
    fFd = fd.Release();
    return B_OK;
}

void LaunchClaim::Release()
{
    if (fFd < 0) {
        return;
    }
    // The file stays behind: if it were removed, one process could lock the old file and another a
    // new one of the same name.
    close(fFd);
    fFd = -1;
}

} // namespace bkit::remote
