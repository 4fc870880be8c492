// The roster: registration of this application, lookup of others, and sending to them.
//
// Registration binds the application's socket under a temporary name, starts listening and
// only then renames it to its public name, so a socket that Find() sees under a public name and
// that refuses connections belongs to an application that is gone. Unregistering removes the
// name before it closes the socket, for the same reason.
#include <bkit/Roster.h>

#include <bkit/FrameReader.h>
#include <bkit/FrameWriter.h>
#include <bkit/Listener.h>
#include <bkit/ReplyChannel.h>
#include <bkit/RosterFolder.h>
#include <bkit/RosterSettings.h>
#include <bkit/SocketTransport.h>

#include <Application.h>
#include <Message.h>

#include <bkit/LooperPort.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

namespace bkit::roster {

using namespace bkit::remote;

namespace {

struct RosterState {
    std::mutex mutex;
    ListenerOptions options;
    std::unique_ptr<Listener> listener;
    std::string socketPath;
};

RosterState& State()
{
    static RosterState state;
    return state;
}

// Whether something listens at the path: a connection is accepted or the backlog is full.
// *refused tells a socket nobody listens on anymore from one that is simply not there.
bool IsConnectable(const std::string& path, bool* refused)
{
    *refused = false;
    sockaddr_un address;
    if (MakeSocketAddress(path, &address) != B_OK)
        return false;
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.IsValid())
        return false;
    if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
        return true;
    if (errno == EAGAIN)
        return true;
    *refused = errno == ECONNREFUSED;
    return false;
}

// Removes the sockets of the signature whose process is gone, and those that nobody listens
// on anymore. Live ones go into *live, in name order.
void SweepEntries(const std::string& folder, const std::string& escaped,
                  std::vector<RosterEntry>* live)
{
    std::vector<RosterEntry> entries;
    if (ListRosterEntries(folder, escaped, &entries) != B_OK)
        return;
    for (const RosterEntry& entry : entries) {
        if (!ProcessIsAlive(entry.team)) {
            RemoveRosterEntry(folder, entry.name);
            continue;
        }
        bool refused = false;
        if (IsConnectable(folder + "/" + entry.name, &refused)) {
            if (live != nullptr)
                live->push_back(entry);
        } else if (refused) {
            RemoveRosterEntry(folder, entry.name);
        }
    }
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
    if (signature == nullptr || signature[0] == '\0')
        return B_BAD_VALUE;
    RosterState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.listener != nullptr)
        return B_NOT_ALLOWED;

    std::string folder = RosterFolderPath();
    if (status_t status = CheckRosterFolder(folder); status != B_OK)
        return status;

    // Our own leftovers go too: a socket with our process id is never live before we register.
    std::string escaped = EscapeSignature(signature);
    std::string name = SocketName(signature, getpid());
    SweepEntries(folder, escaped, nullptr);
    RemoveRosterEntry(folder, name);

    std::string publicPath = folder + "/" + name;
    std::string temporaryPath = folder + "/." + name + ".new";
    sockaddr_un address;
    if (MakeSocketAddress(temporaryPath, &address) != B_OK) {
        fprintf(stderr, "bkit roster: the roster folder's path is too long for a socket: %s\n",
                folder.c_str());
        return B_BAD_VALUE;
    }
    unlink(temporaryPath.c_str());
    UniqueFd socket;
    if (status_t status = Listener::Listen(temporaryPath, &socket); status != B_OK)
        return status;
    if (rename(temporaryPath.c_str(), publicPath.c_str()) != 0) {
        fprintf(stderr, "bkit roster: cannot publish %s: %s\n", publicPath.c_str(),
                strerror(errno));
        unlink(temporaryPath.c_str());
        return B_IO_ERROR;
    }

    std::shared_ptr<LooperPort> port = app != nullptr ? app->Port() : nullptr;
    auto listener = std::make_unique<Listener>(
        [port](std::unique_ptr<BMessage> message) -> status_t {
            if (port == nullptr)
                return B_BAD_PORT_ID;
            return port->Post(std::move(message));
        },
        state.options);
    if (status_t status = listener->Start(std::move(socket)); status != B_OK) {
        unlink(publicPath.c_str());
        return status;
    }
    state.listener = std::move(listener);
    state.socketPath = publicPath;
    return B_OK;
}

void Unregister()
{
    RosterState& state = State();
    std::unique_ptr<Listener> listener;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.listener == nullptr)
            return;
        unlink(state.socketPath.c_str());
        state.socketPath.clear();
        listener = std::move(state.listener);
    }
    listener->Stop();
}

static status_t FindUnguarded(const char* signature, std::string* socketPath, team_id* team)
{
    if (signature == nullptr || signature[0] == '\0')
        return B_BAD_VALUE;
    std::string folder = RosterFolderPath();
    if (status_t status = CheckRosterFolder(folder); status != B_OK)
        return status;
    std::vector<RosterEntry> live;
    SweepEntries(folder, EscapeSignature(signature), &live);
    if (live.empty())
        return B_BAD_TEAM_ID;
    if (socketPath != nullptr)
        *socketPath = folder + "/" + live.front().name;
    if (team != nullptr)
        *team = live.front().team;
    return B_OK;
}

static status_t SendUnguarded(const std::string& socketPath, const BMessage& message,
                              BMessage* reply, bigtime_t deliveryTimeout, bigtime_t replyTimeout)
{
    // The socket's folder is checked as every roster folder is, before it is used.
    size_t slash = socketPath.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return B_BAD_VALUE;
    if (status_t status = CheckRosterFolder(socketPath.substr(0, slash), false); status != B_OK)
        return status == B_ENTRY_NOT_FOUND ? B_BAD_PORT_ID : status;

    std::vector<uint8> frame;
    status_t status = FrameWriter::Build(message, reply != nullptr ? kFrameWantsReply : 0, &frame);
    if (status != B_OK)
        return status;

    Deadline delivery = Deadline::After(deliveryTimeout);
    UniqueFd fd;
    if (status = ConnectSocket(socketPath, delivery, &fd); status != B_OK)
        return status;
    if (status = WriteAll(fd.Get(), frame.data(), frame.size(), delivery); status != B_OK)
        return status;
    if (reply == nullptr)
        return B_OK;

    FrameReader reader;
    Frame answerFrame;
    status = ReadFrame(fd.Get(), &reader, Deadline::After(replyTimeout), &answerFrame);
    if (status == B_BAD_DATA)
        return B_BAD_REPLY;
    if (status != B_OK)
        return status;
    if ((answerFrame.flags & kFrameIsReply) == 0)
        return B_BAD_REPLY;
    BMessage answer;
    if (answer.Unflatten(reinterpret_cast<const char*>(answerFrame.payload.data()),
                         answerFrame.payload.size()) != B_OK)
        return B_BAD_REPLY;
    *reply = answer;
    MessagePrivate::SetIsReply(*reply, true);
    MessagePrivate::SetDelivered(*reply, true);
    return B_OK;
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
        return SendUnguarded(socketPath, message, reply, deliveryTimeout, replyTimeout);
    } catch (const std::exception&) {
        return B_NO_MEMORY;
    }
}

} // namespace bkit::roster
