/*
 * The per-user folder that holds one socket for every running application.
 *
 * The folder is $BKIT_ROSTER_DIR when that is set, else $XDG_RUNTIME_DIR/bkit when that
 * runtime folder exists, else /tmp/bkit-<uid>. It is created with mode 0700 and checked before
 * every use: it must be a real directory (not a symbolic link), owned by the effective user and
 * closed to group and others. A folder that fails the check is refused with a line on stderr and an
 * error status, so no message ever goes through a folder somebody else controls.
 *
 * A socket is named from the application's signature, lower-cased and escaped, and the process
 * id: "<escaped signature>.<pid>.sock".
 */
#pragma once

#include <OS.h>
#include <SupportDefs.h>

#include <string>
#include <vector>

namespace bkit::remote {

// The folder path the roster uses, before any check.
std::string RosterFolderPath();

// Checks the folder, after creating it when it is missing and create is true (mode 0700;
// parents are not created). B_OK, or B_PERMISSION_DENIED for a folder of the wrong owner, mode
// or kind, B_ENTRY_NOT_FOUND for one that is missing, or another error when it cannot be
// created or opened; each failure is explained on stderr and, when problem is given, in
// *problem (naming the folder and, where a person can mend it, what to do).
status_t CheckRosterFolder(const std::string& path, bool create = true,
                           std::string* problem = nullptr);

// The signature's part of a socket name: lower-cased, every byte outside [a-z0-9.-] written as
// '_' and two hex digits. Long signatures are cut and end in a hash, so that socket paths stay
// within the limit of a Unix-domain address.
std::string EscapeSignature(const char* signature);

// "<escaped signature>.<pid>.sock".
std::string SocketName(const char* signature, team_id team);

// One socket of the folder whose name matches an escaped signature.
struct RosterEntry {
    std::string name;
    team_id team = -1;
};

// The sockets in the folder that carry the escaped signature, sorted by name. Files that do not
// parse as socket names are ignored.
status_t ListRosterEntries(const std::string& folder, const std::string& escapedSignature,
                           std::vector<RosterEntry>* entries);

// Whether a process with this id exists.
bool ProcessIsAlive(team_id team);

// When the process started, in clock ticks since boot; INT64_MAX when it cannot be read.
int64 ProcessStartTime(team_id team);

// Removes a socket file of the folder; a file already gone is not an error.
void RemoveRosterEntry(const std::string& folder, const std::string& name);

} // namespace bkit::remote
