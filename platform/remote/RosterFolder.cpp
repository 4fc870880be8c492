/*
 * Picks the folder that holds this user's sockets, checks that it is private, and builds and reads
 * the socket names inside it. SocketName joins an escaped signature and a process id, and
 * ListRosterEntries takes the same form apart, so the two must change together. Listing goes by
 * names alone; whether a process still runs, when it started and the removal of an entry are
 * separate calls for the caller to combine.
 */
#include <bkit/PrivateFolder.h>
#include <bkit/RosterFolder.h>
#include <bkit/UniqueFd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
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
constexpr size_t kKeptPrefixLength = 46;

// The result becomes part of a file name, so any change to the constants or the order of steps
// gives long signatures other names.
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

// Only names the folder; CheckRosterFolder examines or creates it. Processes whose environments
// differ in these variables can end up in different folders.
std::string RosterFolderPath()
{
    const char* overridden = getenv("BKIT_ROSTER_DIR");
    if (overridden != nullptr && overridden[0] != '\0') {
        return overridden;
    }
    // A runtime folder that is named but does not exist is as good as none.
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    // A relative path would mean another folder in each working directory, so it is passed over.
    if (runtime != nullptr && runtime[0] == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) {
        return std::string(runtime) + "/bkit";
    }
    return "/tmp/bkit-" + std::to_string(static_cast<unsigned>(geteuid()));
}

namespace {

// What a person can do about a folder that fails the check.
std::string Remedy(const std::string& path)
{
    return "; remove or rename " + path +
           " (if another user made it, ask them or an administrator), or set XDG_RUNTIME_DIR to a "
           "folder of yours that only you can use, or BKIT_ROSTER_DIR to a folder for the "
           "sockets";
}

// Hands the status back so that a caller can report and return in one statement. The text is
// printed before it is moved into *problem.
status_t Explain(std::string text, status_t status, std::string* problem)
{
    fprintf(stderr, "bkit roster: %s\n", text.c_str());
    if (problem != nullptr) {
        *problem = std::move(text);
    }
    return status;
}

} // namespace

// The descriptor serves this check alone and is not handed out. *problem is cleared first, so it
// is empty on success and holds the printed sentence after an explained failure.
status_t CheckRosterFolder(const std::string& path, bool create, std::string* problem)
{
    if (problem != nullptr) {
        problem->clear();
    }
    if (path.empty()) {
        return Explain("the roster folder has an empty name", B_BAD_VALUE, problem);
    }
    // Nobody else may even list the sockets: group and others get no access at all.
    PrivateFolder::Finding finding;
    UniqueFd fd(PrivateFolder::Open(path, create, 077, &finding));
    if (fd.Get() >= 0) {
        return B_OK;
    }

    const std::string error = strerror(finding.error);
    using Fault = PrivateFolder::Fault;
    switch (finding.fault) {
    case Fault::kCannotCreate:
        return Explain("cannot create " + path + ": " + error,
                       finding.error == EACCES ? B_PERMISSION_DENIED : B_ENTRY_NOT_FOUND, problem);
    case Fault::kCannotExamine:
        return Explain("cannot examine " + path + ": " + error, B_ENTRY_NOT_FOUND, problem);
    case Fault::kSymbolicLink:
        return Explain(path + " is a symbolic link; refusing to use it" + Remedy(path),
                       B_PERMISSION_DENIED, problem);
    case Fault::kNotAFolder:
        return Explain(path + " is not a directory; refusing to use it" + Remedy(path),
                       B_PERMISSION_DENIED, problem);
    case Fault::kOtherOwner:
        return Explain(path + " belongs to user " +
                           std::to_string(static_cast<unsigned>(finding.owner)) + ", not to user " +
                           std::to_string(static_cast<unsigned>(geteuid())) +
                           "; refusing to use it" + Remedy(path),
                       B_PERMISSION_DENIED, problem);
    case Fault::kOpenToOthers: {
        char mode[8];
        snprintf(mode, sizeof(mode), "%03o", static_cast<unsigned>(finding.mode & 0777));
        return Explain(path + " has mode " + mode +
                           ", open to other users (it must be 0700); refusing to use it; make "
                           "it private with chmod 700 " +
                           path + " if it is yours" + Remedy(path),
                       B_PERMISSION_DENIED, problem);
    }
    case Fault::kCannotOpen:
        // These two errors say that something of the wrong kind stands at the path, so they count
        // as a refusal, not as a missing folder.
        return Explain("cannot open " + path + ": " + error,
                       finding.error == ELOOP || finding.error == ENOTDIR ? B_PERMISSION_DENIED
                                                                          : B_ENTRY_NOT_FOUND,
                       problem);
    case Fault::kCannotExamineOpened:
        return Explain("cannot examine " + path + ": " + error, B_IO_ERROR, problem);
    case Fault::kChanged:
        return Explain(path + " changed while it was checked; refusing to use it",
                       B_PERMISSION_DENIED, problem);
    case Fault::kNone:
        break;
    }
    return B_ERROR;
}

// Makes a signature fit for a file name: "App/x" becomes "app_2fx", so a slash cannot split the
// path. The underscore is escaped too, as "_5f", which keeps escapes distinct from literal text.
// Signatures that differ only in ASCII case share a name, and null gives an empty string.
std::string EscapeSignature(const char* signature)
{
    static const char kHex[] = "0123456789abcdef";
    std::string escaped;
    for (const char* p = signature; p != nullptr && *p != '\0'; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<unsigned char>(c - 'A' + 'a');
        }
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-') {
            escaped += static_cast<char>(c);
        } else {
            escaped += '_';
            escaped += kHex[c >> 4];
            escaped += kHex[c & 0xf];
        }
    }
    if (escaped.size() > kMaxEscapedLength) {
        char hash[17];
        // The hash is taken before the cut, so long signatures with the same first 46 characters
        // still differ unless their hashes collide. The result has 46 + 1 + 16 = 63 characters,
        // within the limit.
        snprintf(hash, sizeof(hash), "%016llx", static_cast<unsigned long long>(Fnv1a(escaped)));
        escaped = escaped.substr(0, kKeptPrefixLength) + "-" + hash;
    }
    return escaped;
}

std::string SocketName(const char* signature, team_id team)
{
    return EscapeSignature(signature) + "." + std::to_string(team) + ".sock";
}

status_t ListRosterEntries(const std::string& folder, const std::string& escapedSignature,
                           std::vector<RosterEntry>* entries)
{
    entries->clear();
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return B_ENTRY_NOT_FOUND;
    }
    // On success the stream owns fd and closedir() closes it; only the failure path closes it by
    // hand.
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return B_IO_ERROR;
    }
    const std::string prefix = escapedSignature + ".";
    const std::string suffix = ".sock";
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        // Guarantees at least one character between prefix and suffix, so they cannot overlap and
        // the subtraction below cannot wrap.
        if (name.size() <= prefix.size() + suffix.size() ||
            name.compare(0, prefix.size(), prefix)) {
            continue;
        }
        if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        std::string digits =
            name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        // Signatures may contain dots, so the prefix for "app" also matches "app.edit.12.sock";
        // its middle, "edit.12", is not all digits and is skipped. At most nine digits keep the
        // number within 32 bits, so stol() cannot throw.
        if (digits.empty() || digits.size() > 9 ||
            !std::all_of(digits.begin(), digits.end(),
                         [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        team_id team = static_cast<team_id>(std::stol(digits));
        if (team <= 0) {
            continue;
        }
        entries->push_back({name, team});
    }
    closedir(dir);
    // readdir() promises no order. This one is by text, so team 10 comes before team 9.
    std::sort(entries->begin(), entries->end(),
              [](const RosterEntry& a, const RosterEntry& b) { return a.name < b.name; });
    return B_OK;
}

// Signal 0 delivers nothing and only tests for the process; EPERM means that it exists but may not
// be signalled. Ids of zero and below are refused first because kill() takes them for groups of
// processes.
bool ProcessIsAlive(team_id team)
{
    if (team <= 0) {
        return false;
    }
    return kill(team, 0) == 0 || errno == EPERM;
}

// The value is in clock ticks since boot. Every failure gives INT64_MAX, which compares as later
// than any real start.
int64 ProcessStartTime(team_id team)
{
    constexpr int64 kUnknown = INT64_MAX;
    if (team <= 0) {
        return kUnknown;
    }
    std::string path = "/proc/" + std::to_string(team) + "/stat";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return kUnknown;
    }
    char text[1024];
    ssize_t n = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (n <= 0) {
        return kUnknown;
    }
    text[n] = '\0';
    // The command name may hold anything, spaces and parentheses too: the fields that follow
    // start after its last ')'. The start time is the 20th of them.
    const char* p = strrchr(text, ')');
    if (p == nullptr) {
        return kUnknown;
    }
    p++;
    // p begins on the space before the first field and each pass moves it one space on, so 19
    // passes end just before the 20th field.
    for (int field = 0; field < 19; field++) {
        p = strchr(p + 1, ' ');
        if (p == nullptr) {
            return kUnknown;
        }
    }
    char* end = nullptr;
    long long started = strtoll(p + 1, &end, 10);
    return end == p + 1 ? kUnknown : static_cast<int64>(started);
}

// An entry that is already gone counts as removed. Other failures are printed but not returned.
void RemoveRosterEntry(const std::string& folder, const std::string& name)
{
    std::string path = folder + "/" + name;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        fprintf(stderr, "bkit roster: cannot remove %s: %s\n", path.c_str(), strerror(errno));
    }
}

} // namespace bkit::remote
