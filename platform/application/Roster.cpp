// The roster: registration of this application, lookup of others, and sending to them.
//
// Registration binds the application's socket under a temporary name, starts listening and
// only then renames it to its public name, so a socket that Find() sees under a public name and
// that refuses connections belongs to an application that is gone. Unregistering removes the
// name before it closes the socket, for the same reason.
//
// The listener checks every kWatchInterval that the public name still leads to its socket; when
// somebody has removed it (or the whole folder), the roster checks or creates the folder again
// and publishes a new socket under the same name, which the listener serves from then on.
#include <bkit/Roster.h>

#include <bkit/FrameReader.h>
#include <bkit/FrameWriter.h>
#include <bkit/Listener.h>
#include <bkit/RemoteTarget.h>
#include <bkit/ReplyChannel.h>
#include <bkit/RosterFolder.h>
#include <bkit/RosterSettings.h>
#include <bkit/SocketTransport.h>

#include <Application.h>
#include <Message.h>

#include <bkit/LooperPort.h>
#include <bkit/QuitSignals.h>
#include <bkit/WindowRegistry.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bkit::roster {

using namespace bkit::remote;

namespace {

constexpr bigtime_t kWatchInterval = 200 * 1000;

struct RosterState {
    std::mutex mutex;
    ListenerOptions options;
    std::unique_ptr<Listener> listener;
    std::string socketPath;
    // Set while unregistering, so the watch publishes nothing more.
    std::shared_ptr<std::atomic<bool>> leaving;
};

RosterState& State()
{
    static RosterState state;
    return state;
}

// What a connection to a socket of the folder finds there.
enum class Probe {
    kListener, // Accepted, and listened on by the process its name gives, as this user.
    kBusy,     // Its backlog is full: somebody listens, who is not known.
    kImpostor, // Accepted, but listened on by another process or user than its name says.
    kRefused,  // Nobody listens on it anymore.
    kMissing,  // Not there, or not reachable.
};

// Connects to the socket and checks who listens on it (SO_PEERCRED gives the process that
// listens, as it was when it called listen()).
Probe ProbeSocket(const std::string& path, team_id team)
{
    sockaddr_un address;
    if (MakeSocketAddress(path, &address) != B_OK) {
        return Probe::kMissing;
    }
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.IsValid()) {
        return Probe::kMissing;
    }
    if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        if (errno == EAGAIN) {
            return Probe::kBusy;
        }
        return errno == ECONNREFUSED ? Probe::kRefused : Probe::kMissing;
    }
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof(credentials) || credentials.uid != geteuid() ||
        credentials.pid != static_cast<pid_t>(team)) {
        return Probe::kImpostor;
    }
    return Probe::kListener;
}

// Removes the sockets of the signature whose process is gone, and those that nobody listens
// on anymore. The live ones go into *live, the one to use first: those whose listener checks out
// before those whose backlog is full, and among them the one registered first, by its process's
// start. A socket listened on by another process than its name says is never used (nor
// removed: it is not ours to judge).
void SweepEntries(const std::string& folder, const std::string& escaped,
                  std::vector<RosterEntry>* live)
{
    std::vector<RosterEntry> entries;
    if (ListRosterEntries(folder, escaped, &entries) != B_OK) {
        return;
    }
    struct Candidate {
        bool busy;
        int64 started;
        RosterEntry entry;
    };
    std::vector<Candidate> candidates;
    for (const RosterEntry& entry : entries) {
        if (!ProcessIsAlive(entry.team)) {
            RemoveRosterEntry(folder, entry.name);
            continue;
        }
        switch (ProbeSocket(folder + "/" + entry.name, entry.team)) {
        case Probe::kListener:
            candidates.push_back({false, ProcessStartTime(entry.team), entry});
            break;
        case Probe::kBusy:
            candidates.push_back({true, ProcessStartTime(entry.team), entry});
            break;
        case Probe::kRefused:
            RemoveRosterEntry(folder, entry.name);
            break;
        case Probe::kImpostor:
        case Probe::kMissing:
            break;
        }
    }
    if (live == nullptr) {
        return;
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) {
                         if (a.busy != b.busy) {
                             return !a.busy;
                         }
                         return a.started < b.started;
                     });
    for (Candidate& candidate : candidates) {
        live->push_back(std::move(candidate.entry));
    }
}

// Binds a listening socket under a temporary name and renames it to its public name.
// *published receives the file's identity, to tell it from a file put there later.
status_t Publish(const std::string& folder, const std::string& name, UniqueFd* socket,
                 struct stat* published)
{
    std::string publicPath = folder + "/" + name;
    std::string temporaryPath = folder + "/." + name + ".new";
    sockaddr_un address;
    if (MakeSocketAddress(temporaryPath, &address) != B_OK) {
        fprintf(stderr, "bkit roster: the roster folder's path is too long for a socket: %s\n",
                folder.c_str());
        return B_BAD_VALUE;
    }
    unlink(temporaryPath.c_str());
    if (status_t status = Listener::Listen(temporaryPath, socket); status != B_OK) {
        return status;
    }
    if (rename(temporaryPath.c_str(), publicPath.c_str()) != 0) {
        fprintf(stderr, "bkit roster: cannot publish %s: %s\n", publicPath.c_str(),
                strerror(errno));
        unlink(temporaryPath.c_str());
        socket->Reset();
        return B_IO_ERROR;
    }
    if (lstat(publicPath.c_str(), published) != 0) {
        *published = {};
    }
    return B_OK;
}

// Whether the file at path is still the one that was published.
bool StillPublished(const std::string& path, const struct stat& published)
{
    struct stat now {};
    return lstat(path.c_str(), &now) == 0 && now.st_dev == published.st_dev &&
           now.st_ino == published.st_ino;
}

} // namespace

void SetListenerOptions(const ListenerOptions& options)
{
    RosterState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.options = options;
}

ListenerOptions GetListenerOptions()
{
    RosterState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.options;
}

static status_t RegisterUnguarded(BApplication* app, const char* signature)
{
    if (signature == nullptr || signature[0] == '\0') {
        return B_BAD_VALUE;
    }
    RosterState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.listener != nullptr) {
        return B_NOT_ALLOWED;
    }

    std::string folder = RosterFolderPath();
    if (status_t status = CheckRosterFolder(folder); status != B_OK) {
        return status;
    }

    // Our own leftovers go too: a socket with our process id is never live before we register.
    std::string escaped = EscapeSignature(signature);
    std::string name = SocketName(signature, getpid());
    SweepEntries(folder, escaped, nullptr);
    RemoveRosterEntry(folder, name);

    std::string publicPath = folder + "/" + name;
    UniqueFd socket;
    struct stat published {};
    if (status_t status = Publish(folder, name, &socket, &published); status != B_OK) {
        return status;
    }

    std::shared_ptr<LooperPort> port = app != nullptr ? app->Port() : nullptr;
    auto listener = std::make_unique<Listener>(
        [port](std::unique_ptr<BMessage> message) -> status_t {
            if (port == nullptr) {
                return B_BAD_PORT_ID;
            }
            return port->Post(std::move(message));
        },
        state.options);

    auto leaving = std::make_shared<std::atomic<bool>>(false);
    listener->SetWatch(kWatchInterval, [folder, name, publicPath, published, leaving]() mutable {
        if (leaving->load() || StillPublished(publicPath, published)) {
            return UniqueFd();
        }
        fprintf(stderr, "bkit roster: %s is gone; publishing it again\n", publicPath.c_str());
        UniqueFd replacement;
        if (CheckRosterFolder(folder) != B_OK ||
            Publish(folder, name, &replacement, &published) != B_OK) {
            return UniqueFd();
        }
        return replacement;
    });
    if (QuitSignals::Install() == B_OK && port != nullptr) {
        listener->WatchDescriptor(QuitSignals::ReadFd(), [port] {
            if (!QuitSignals::Drain()) {
                return;
            }
            // A signal to quit is not held by an alert waiting for a person.
            QuitAtOnce(port);
        });
    }
    if (status_t status = listener->Start(std::move(socket)); status != B_OK) {
        unlink(publicPath.c_str());
        return status;
    }
    QuitSignals::SetWatched(port != nullptr);
    state.listener = std::move(listener);
    state.socketPath = publicPath;
    state.leaving = std::move(leaving);
    return B_OK;
}

void Unregister()
{
    RosterState& state = State();
    std::unique_ptr<Listener> listener;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.listener == nullptr) {
            return;
        }
        QuitSignals::SetWatched(false);
        state.leaving->store(true);
        unlink(state.socketPath.c_str());
        listener = std::move(state.listener);
    }
    listener->Stop();
    // A watch that was publishing as we unlinked has finished now; its socket goes too.
    std::lock_guard<std::mutex> lock(state.mutex);
    unlink(state.socketPath.c_str());
    state.socketPath.clear();
}

static status_t FindUnguarded(const char* signature, std::string* socketPath, team_id* team)
{
    if (signature == nullptr || signature[0] == '\0') {
        return B_BAD_VALUE;
    }
    std::string folder = RosterFolderPath();
    if (status_t status = CheckRosterFolder(folder); status != B_OK) {
        return status;
    }
    std::vector<RosterEntry> live;
    SweepEntries(folder, EscapeSignature(signature), &live);
    if (live.empty()) {
        return B_BAD_TEAM_ID;
    }
    if (socketPath != nullptr) {
        *socketPath = folder + "/" + live.front().name;
    }
    if (team != nullptr) {
        *team = live.front().team;
    }
    return B_OK;
}

status_t Connect(const char* signature, std::shared_ptr<RemoteTarget>* target)
{
    try {
        std::string path;
        team_id team = -1;
        if (status_t status = FindUnguarded(signature, &path, &team); status != B_OK) {
            return status;
        }
        *target = std::make_shared<RemoteTarget>(path, team);
        return B_OK;
    } catch (const std::exception&) {
        return B_NO_MEMORY;
    }
}

status_t SendOneWay(RemoteTarget& target, const BMessage& message, bigtime_t timeout, Reach* reach)
{
    RemoteTarget::Outcome outcome = RemoteTarget::Outcome::kNotSent;
    status_t status = B_NO_MEMORY;
    try {
        status = target.Send(message, nullptr, timeout, 0, &outcome);
    } catch (const std::exception&) {
    }
    *reach = outcome == RemoteTarget::Outcome::kAnswered  ? Reach::kAnswered
             : outcome == RemoteTarget::Outcome::kUnknown ? Reach::kUnknown
                                                          : Reach::kNotSent;
    return status;
}

std::string FolderProblem()
{
    try {
        std::string folder = RosterFolderPath();
        std::string problem;
        if (CheckRosterFolder(folder, true, &problem) == B_OK) {
            return {};
        }
        return problem.empty() ? "the roster folder " + folder + " cannot be used" : problem;
    } catch (const std::exception& error) {
        return error.what();
    }
}

// The entry points: no exception (out of memory, most likely) leaves the kit through them.

status_t Register(BApplication* app, const char* signature)
{
    try {
        return RegisterUnguarded(app, signature);
    } catch (const std::exception& error) {
        fprintf(stderr, "bkit roster: cannot register: %s\n", error.what());
        return B_NO_MEMORY;
    }
}

status_t Find(const char* signature, std::string* socketPath, team_id* team)
{
    try {
        return FindUnguarded(signature, socketPath, team);
    } catch (const std::exception&) {
        return B_NO_MEMORY;
    }
}

status_t Send(const std::string& socketPath, const BMessage& message, BMessage* reply,
              bigtime_t deliveryTimeout, bigtime_t replyTimeout)
{
    try {
        RemoteTarget target(socketPath, -1);
        return target.Send(message, reply, deliveryTimeout, replyTimeout);
    } catch (const std::exception&) {
        return B_NO_MEMORY;
    }
}

} // namespace bkit::roster
