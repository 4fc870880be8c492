/*
 * VeltranaProcess: which process is this user's veltrana, for --status and --quit.
 *
 * Nothing that anybody could write decides it: not a socket's name, not the text of the lock
 * file. The registered server is the process that listens on the server's socket, as the
 * socket's peer credentials (SO_PEERCRED) give it; the holder of the state folder's lock is the
 * process the kernel lists for that lock (/proc/locks). A process may be signalled only when it
 * holds the lock and, when a server is registered, is that server.
 */
#pragma once

#include <string>
#include <sys/types.h>

namespace veltrana {

struct VeltranaProcess {
    // The process listening on the server's socket as this user; 0 when none is found.
    pid_t registered = 0;
    // The process holding the folder's lock; 0 when the lock is free, -1 when it is held by a
    // process that cannot be told.
    pid_t holder = 0;

    static VeltranaProcess Find(const std::string& folder);

    // The process --quit may signal, or 0 when none may be.
    pid_t Signalable() const;
    // The one process both agree on, or the one that is known: for reports.
    pid_t Known() const;
};

// The process that listens on the socket at path, as its peer credentials give it, when it runs
// as this user; 0 when nobody listens there or it cannot be told.
pid_t ListenerOf(const std::string& path);

// The process the kernel lists as holding a lock on the file, 0 when none, -1 when it cannot be
// told (no lock list).
pid_t KernelLockHolder(const std::string& path);

} // namespace veltrana
