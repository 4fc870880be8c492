/*
 * Chooses and checks the per-user folder that holds the application sockets, and translates
 * between a signature with its team and a file name in that folder. CheckRosterFolder() belongs
 * before any use of the folder, because ListRosterEntries() looks at neither its owner nor its
 * mode. SocketName() and ListRosterEntries() must agree on the form of a name, and both rest on
 * EscapeSignature(). Nothing is remembered between calls.
 */
#include <bkit/PrivateFolder.h>
#include <bkit/RosterFolder.h>
#include <bkit/UniqueFd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bkit::remote {

namespace {

// Escaped signatures longer than this are cut and given a hash.
constexpr size_t kMaxEscapedLength = 64;
// 46 kept characters, a hyphen and 16 hash digits make 63, which stays within kMaxEscapedLength.
constexpr size_t kKeptPrefixLength = 46;

// 64-bit FNV-1a; the multiplication wraps modulo 2^64 by design. Applications find each other by
// these names, so a changed constant would give long signatures different names in old and new
// programs.
uint64 Fnv1a(const std::string& text)
{
    uint64 hash = 14695981039346656037ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

} // namespace

// The override is returned as it stands, without any check. Otherwise the runtime folder counts
// only if it is an absolute path to an existing directory; the last resort carries the effective
// user id, as in /tmp/bkit-1000. Nothing is created here.
std::string RosterFolderPath()
{
    const char* overridden = getenv("BKIT_ROSTER_DIR");
    if (overridden != nullptr && overridden[0] != '\0')
        return overridden;
    // A runtime folder that is named but does not exist is as good as none.
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime != nullptr && runtime[0] == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode))
        return std::string(runtime) + "/bkit";
    return "/tmp/bkit-" + std::to_string(static_cast<unsigned>(geteuid()));
}

// Turns each finding into a line on stderr and a status: a folder of the wrong kind, owner or mode
// gives B_PERMISSION_DENIED, one that cannot be reached mostly B_ENTRY_NOT_FOUND.
status_t CheckRosterFolder(const std::string& path, bool create)
{
    if (path.empty()) {
        fprintf(stderr, "bkit roster: the roster folder has an empty name\n");
        return B_BAD_VALUE;
    }
    // Nobody else may even list the sockets: group and others get no access at all.
    PrivateFolder::Finding finding;
    UniqueFd fd(PrivateFolder::Open(path, create, 077, &finding));
    if (fd.Get() >= 0)
        return B_OK;

    const char* name = path.c_str();
    const char* error = strerror(finding.error);
    using Fault = PrivateFolder::Fault;
    switch (finding.fault) {
    case Fault::kCannotCreate:
        fprintf(stderr, "bkit roster: cannot create %s: %s\n", name, error);
        return finding.error == EACCES ? B_PERMISSION_DENIED : B_ENTRY_NOT_FOUND;
    case Fault::kCannotExamine:
        fprintf(stderr, "bkit roster: cannot examine %s: %s\n", name, error);
        return B_ENTRY_NOT_FOUND;
    case Fault::kSymbolicLink:
        fprintf(stderr, "bkit roster: %s is a symbolic link; refusing to use it\n", name);
        return B_PERMISSION_DENIED;
    case Fault::kNotAFolder:
        fprintf(stderr, "bkit roster: %s is not a directory; refusing to use it\n", name);
        return B_PERMISSION_DENIED;
    case Fault::kOtherOwner:
        fprintf(stderr, "bkit roster: %s belongs to user %u, not to user %u; refusing to use it\n",
                name, static_cast<unsigned>(finding.owner), static_cast<unsigned>(geteuid()));
        return B_PERMISSION_DENIED;
    case Fault::kOpenToOthers:
        fprintf(stderr,
                "bkit roster: %s has mode %03o, open to other users (it must be 0700); refusing "
                "to use it\n",
                name, static_cast<unsigned>(finding.mode & 0777));
        return B_PERMISSION_DENIED;
    case Fault::kCannotOpen:
        fprintf(stderr, "bkit roster: cannot open %s: %s\n", name, error);
        // ELOOP and ENOTDIR say that the path is a link or no directory, so they get the same
        // status as those two faults above.
        return finding.error == ELOOP || finding.error == ENOTDIR ? B_PERMISSION_DENIED
                                                                  : B_ENTRY_NOT_FOUND;
    case Fault::kCannotExamineOpened:
        fprintf(stderr, "bkit roster: cannot examine %s: %s\n", name, error);
        return B_IO_ERROR;
    case Fault::kChanged:
        fprintf(stderr, "bkit roster: %s changed while it was checked; refusing to use it\n", name);
        return B_PERMISSION_DENIED;
    case Fault::kNone:
        break;
    }
    return B_ERROR;
}

// Lowercases ASCII letters, so signatures that differ only in case share a name. The underscore is
// escaped too, which keeps the escapes unambiguous: "application/Foo_1" becomes
// "application_2ffoo_5f1". No slash survives, so the result is a single path component. A null
// signature gives an empty string.
std::string EscapeSignature(const char* signature)
{
    static const char kHex[] = "0123456789abcdef";
    std::string escaped;
    for (const char* p = signature; p != nullptr && *p != '\0'; p++) {
        // Without the unsigned type, a byte from 0x80 up could be negative and index kHex out of
        // range.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-') {
            escaped += static_cast<char>(c);
        } else {
            escaped += '_';
            escaped += kHex[c >> 4];
            escaped += kHex[c & 0xf];
        }
    }
    // The hash covers the whole escaped text, so long signatures with the same first 46 characters
    // still get different names, barring a hash collision.
    if (escaped.size() > kMaxEscapedLength) {
        char hash[17];
        snprintf(hash, sizeof(hash), "%016llx", static_cast<unsigned long long>(Fnv1a(escaped)));
        escaped = escaped.substr(0, kKeptPrefixLength) + "-" + hash;
    }
    return escaped;
}

std::string SocketName(const char* signature, team_id team)
{
    return EscapeSignature(signature) + "." + std::to_string(team) + ".sock";
}

// Clears the list first, so a failure leaves it empty. Any failure to open the folder, a symbolic
// link in its place included, is reported as B_ENTRY_NOT_FOUND.
status_t ListRosterEntries(const std::string& folder, const std::string& escapedSignature,
                           std::vector<RosterEntry>* entries)
{
    entries->clear();
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return B_ENTRY_NOT_FOUND;
    // On success the stream owns the descriptor and closedir() closes it; on failure it is still
    // ours to close.
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return B_IO_ERROR;
    }
    const std::string prefix = escapedSignature + ".";
    const std::string suffix = ".sock";
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        // The length test leaves at least one character between prefix and suffix, so the
        // subtraction below cannot wrap.
        if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix))
            continue;
        if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        std::string digits =
            name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        // Signatures may contain dots, so the prefix "a." also matches "a.b.12.sock"; its middle
        // part "b.12" is rejected here. Nine digits at most keep std::stol from throwing and the
        // value within 32 bits.
        if (digits.empty() || digits.size() > 9 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        team_id team = static_cast<team_id>(std::stol(digits));
        if (team <= 0)
            continue;
        entries->push_back({name, team});
    }
    closedir(dir);
    // readdir() promises no order. Names compare as text, so team 10 comes before team 9.
    std::sort(entries->begin(), entries->end(),
              [](const RosterEntry& a, const RosterEntry& b) { return a.name < b.name; });
    return B_OK;
}

bool ProcessIsAlive(team_id team)
{
    // kill() would take zero or a negative number as a process group.
    if (team <= 0)
        return false;
    // Signal 0 delivers nothing and only tests for the process; EPERM means it exists but may not
    // be signalled by us.
    return kill(team, 0) == 0 || errno == EPERM;
}

void RemoveRosterEntry(const std::string& folder, const std::string& name)
{
    std::string path = folder + "/" + name;
    // An entry that is already gone counts as removed; other failures are only printed.
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        fprintf(stderr, "bkit roster: cannot remove %s: %s\n", path.c_str(), strerror(errno));
}

} // namespace bkit::remote
