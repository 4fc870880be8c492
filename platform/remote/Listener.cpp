#include <bkit/Listener.h>

#include <bkit/FrameReader.h>
#include <bkit/FrameWriter.h>
#include <bkit/ReplyChannel.h>
#include <bkit/SocketTransport.h>

#include <AppDefs.h>
#include <Message.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

namespace bkit::remote {

namespace {

// How many bytes one connection may read in one turn of the loop, so that a fast sender cannot
// starve the others.
constexpr size_t kReadBudget = 256 * 1024;

// When all places are taken, a connection quiet for this long is closed to make room, and so is
// one that has sent nothing at all for kNewcomerGrace (a client writes its frame as soon as it
// has connected).
constexpr bigtime_t kEvictAfter = 1000 * 1000;
constexpr bigtime_t kNewcomerGrace = 50 * 1000;

// How long accepting rests when the process has run out of descriptors.
constexpr bigtime_t kAcceptPause = 100 * 1000;

// The poll set starts with the wake-up eventfd, the listening socket and the watched descriptor.
constexpr size_t kFixedFds = 3;

// One accepted connection. The descriptor stays open until the listener and every reply channel
// have let go of it; the listener "closes" a connection with shutdown(), which makes a reply
// still being written fail at once.
struct Connection {
    Connection(UniqueFd socket, std::shared_ptr<UniqueFd> wakeFd)
        : fd(std::move(socket)), wake(std::move(wakeFd))
    {
    }

    UniqueFd fd;
    // The listener's wake-up eventfd: a written reply makes the listener read the connection
    // again.
    std::shared_ptr<UniqueFd> wake;
    FrameReader reader;
    bigtime_t lastActivity = 0;
    // Listener thread only: a request that wants a reply has arrived; nothing more is read until
    // the reply is written.
    bool awaitingReply = false;
    // Listener thread only: the peer has shut its side down after a request; the connection is
    // closed once the reply is written.
    bool peerDone = false;
    // Listener thread only: the peer has sent at least one byte.
    bool spoke = false;
    // Set once the listener has shut the connection down.
    std::atomic<bool> closed{false};
    // Set once the reply has been written (or given up).
    std::atomic<bool> replied{false};
    // Serialises the writers of the connection.
    std::mutex writeMutex;
};

void WakeListener(const Connection& connection)
{
    uint64 one = 1;
    ssize_t ignored = write(connection.wake->Get(), &one, sizeof(one));
    (void)ignored;
}

// Writes a status frame; the caller holds the connection's write mutex.
status_t WriteStatusLocked(Connection& connection, status_t status, Deadline deadline)
{
    BMessage word(kStatusCode);
    word.AddInt32(kStatusField, status);
    std::vector<uint8> frame;
    if (status_t built = FrameWriter::Build(word, kFrameStatus, &frame); built != B_OK) {
        return built;
    }
    if (connection.closed.load()) {
        return B_BAD_PORT_ID;
    }
    return WriteAll(connection.fd.Get(), frame.data(), frame.size(), deadline);
}

// Writes the reply to one request on the connection it came on.
class SocketReplyChannel : public bkit::ReplyChannel {
public:
    SocketReplyChannel(std::shared_ptr<Connection> connection, bigtime_t writeTimeout)
        : fConnection(std::move(connection)), fWriteTimeout(writeTimeout)
    {
    }

    ~SocketReplyChannel() override
    {
        if (!fAnswered.exchange(true)) {
            BMessage noReply(B_NO_REPLY);
            Write(noReply);
        }
    }

    status_t SendReply(const BMessage& reply) override
    {
        if (fAnswered.exchange(true)) {
            return B_DUPLICATE_REPLY;
        }
        return Write(reply);
    }

    bool IsSourceWaiting() const override
    {
        return !fAnswered.load() && !fConnection->closed.load();
    }

    // Answers the request with the status that refused it, in place of a reply.
    void Refuse(status_t status) noexcept
    {
        if (fAnswered.exchange(true)) {
            return;
        }
        try {
            std::lock_guard<std::mutex> lock(fConnection->writeMutex);
            WriteStatusLocked(*fConnection, status, Deadline::After(fWriteTimeout));
        } catch (const std::exception&) {
        }
        Done();
    }

private:
    void Done()
    {
        fConnection->replied.store(true);
        WakeListener(*fConnection);
    }

    status_t Write(const BMessage& reply) noexcept
    {
        try {
            return TryWrite(reply);
        } catch (const std::exception&) {
            Done();
            return B_NO_MEMORY;
        }
    }

    status_t TryWrite(const BMessage& reply)
    {
        std::vector<uint8> frame;
        status_t status = FrameWriter::Build(reply, kFrameIsReply, &frame);
        if (status != B_OK) {
            // The sender must not wait for a reply that can never be written.
            BMessage noReply(B_NO_REPLY);
            FrameWriter::Build(noReply, kFrameIsReply, &frame);
        }
        std::lock_guard<std::mutex> lock(fConnection->writeMutex);
        status_t written = B_BAD_PORT_ID;
        if (!fConnection->closed.load()) {
            written = WriteAll(fConnection->fd.Get(), frame.data(), frame.size(),
                               Deadline::After(fWriteTimeout));
        }
        Done();
        return status != B_OK ? status : written;
    }

    std::shared_ptr<Connection> fConnection;
    bigtime_t fWriteTimeout;
    std::atomic<bool> fAnswered{false};
};

bool PeerIsSameUser(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof(credentials)) {
        return false;
    }
    return credentials.uid == geteuid();
}

// Whether the connection waits for a reply from the application; such a connection is not
// idle, however long the handler takes.
bool Waits(const Connection& connection)
{
    return connection.awaitingReply && !connection.replied.load();
}

// Reads what the connection has for us and delivers every whole frame. Returns whether the
// connection stays open; bad bytes, a hang-up and any failure close it.
bool Service(const std::shared_ptr<Connection>& connection, bigtime_t now,
             const Listener::Sink& sink, bigtime_t replyWriteTimeout)
{
    try {
        size_t budget = kReadBudget;
        while (budget > 0 && !connection->awaitingReply) {
            std::span<uint8> space = connection->reader.Space();
            size_t want = std::min(space.size(), budget);
            ssize_t n = recv(connection->fd.Get(), space.data(), want, 0);
            if (n == 0) {
                return false;
            }
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return errno == EAGAIN || errno == EWOULDBLOCK;
            }
            budget -= static_cast<size_t>(n);
            connection->spoke = true;
            FrameReader::State state = connection->reader.Commit(static_cast<size_t>(n));
            if (state == FrameReader::State::kFailed) {
                return false;
            }
            if (state != FrameReader::State::kFrameReady) {
                continue;
            }

            connection->lastActivity = now;
            Frame frame = connection->reader.TakeFrame();
            if ((frame.flags & (kFrameIsReply | kFrameStatus)) != 0) {
                return false;
            }
            auto message = std::make_unique<BMessage>();
            if (message->Unflatten(reinterpret_cast<const char*>(frame.payload.data()),
                                   frame.payload.size()) != B_OK) {
                return false;
            }
            frame.payload = {};
            std::shared_ptr<SocketReplyChannel> channel;
            if ((frame.flags & kFrameWantsReply) != 0) {
                connection->awaitingReply = true;
                connection->replied.store(false);
                channel = std::make_shared<SocketReplyChannel>(connection, replyWriteTimeout);
                MessagePrivate::SetReplyChannel(*message, channel);
            }
            status_t status = sink(std::move(message));
            if (channel != nullptr) {
                if (status != B_OK) {
                    channel->Refuse(status);
                }
                continue;
            }
            // A one-way frame is answered at once. A sender that lets its answers pile up
            // instead of reading them loses the connection.
            std::lock_guard<std::mutex> lock(connection->writeMutex);
            if (WriteStatusLocked(*connection, status, Deadline::After(0)) != B_OK) {
                return false;
            }
        }
        return true;
    } catch (const std::exception& error) {
        fprintf(stderr, "bkit roster: dropping a connection: %s\n", error.what());
        return false;
    }
}

void Drop(Connection& connection)
{
    connection.closed.store(true);
    shutdown(connection.fd.Get(), SHUT_RDWR);
}

// Whether the connection may be closed to make room: it waits for no reply, has nothing unread,
// and has not completed a frame for a while (a newcomer that has sent nothing, for a short
// while).
bool Evictable(const Connection& connection, bigtime_t now)
{
    if (Waits(connection) || connection.peerDone) {
        return false;
    }
    bigtime_t quiet = now - connection.lastActivity;
    if (quiet < (connection.spoke ? kEvictAfter : kNewcomerGrace)) {
        return false;
    }
    char byte = 0;
    ssize_t n = recv(connection.fd.Get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

} // namespace

Listener::Listener(Sink sink, ListenerOptions options) : fSink(std::move(sink)), fOptions(options)
{
}

Listener::~Listener()
{
    Stop();
}

status_t Listener::Listen(const std::string& path, UniqueFd* out)
{
    sockaddr_un address;
    if (MakeSocketAddress(path, &address) != B_OK) {
        fprintf(stderr, "bkit roster: socket path too long: %s\n", path.c_str());
        return B_BAD_VALUE;
    }
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.IsValid()) {
        return B_NO_MEMORY;
    }
    if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        fprintf(stderr, "bkit roster: cannot bind %s: %s\n", path.c_str(), strerror(errno));
        return errno == EADDRINUSE ? B_NAME_IN_USE : B_PERMISSION_DENIED;
    }
    if (listen(fd.Get(), SOMAXCONN) != 0) {
        fprintf(stderr, "bkit roster: cannot listen on %s: %s\n", path.c_str(), strerror(errno));
        unlink(path.c_str());
        return B_IO_ERROR;
    }
    *out = std::move(fd);
    return B_OK;
}

void Listener::SetWatch(bigtime_t interval, Watch watch)
{
    fWatchInterval = interval;
    fWatch = std::move(watch);
}

void Listener::WatchDescriptor(int fd, std::function<void()> onReadable)
{
    fWatchedFd = fd;
    fOnWatchedFd = std::move(onReadable);
}

status_t Listener::Start(UniqueFd listeningSocket)
{
    if (fThread.IsJoinable()) {
        return B_NOT_ALLOWED;
    }
    if (!listeningSocket.IsValid()) {
        return B_BAD_VALUE;
    }
    if (SetNonBlocking(listeningSocket.Get()) != B_OK) {
        return B_IO_ERROR;
    }
    fWake = std::make_shared<UniqueFd>(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fWake->IsValid()) {
        return B_NO_MEMORY;
    }
    fNextWatch = system_time() + fWatchInterval;
    fListening = std::move(listeningSocket);
    fStopping.store(false);
    if (fThread.Start("listener", [this] { Loop(); }) != B_OK) {
        fListening.Reset();
        fWake.reset();
        return B_NO_MEMORY;
    }
    return B_OK;
}

void Listener::Stop()
{
    if (!fThread.IsJoinable()) {
        return;
    }
    fStopping.store(true);
    uint64 one = 1;
    ssize_t ignored = write(fWake->Get(), &one, sizeof(one));
    (void)ignored;
    fThread.Join();
    fListening.Reset();
    fWake.reset();
}

void Listener::RunWatches(bool watchedFdReadable, bigtime_t now) noexcept
{
    try {
        if (watchedFdReadable) {
            fOnWatchedFd();
        }
        if (fWatch && now >= fNextWatch) {
            fNextWatch = now + fWatchInterval;
            UniqueFd replacement = fWatch();
            // Clients still in the old socket's backlog are turned away; new ones find the new
            // socket under the same name.
            if (replacement.IsValid() && SetNonBlocking(replacement.Get()) == B_OK) {
                fListening = std::move(replacement);
            }
        }
    } catch (const std::exception& error) {
        fprintf(stderr, "bkit roster: a listener watch failed: %s\n", error.what());
    }
}

void Listener::Loop()
{
    std::vector<std::shared_ptr<Connection>> connections;
    std::vector<pollfd> fds;
    bigtime_t acceptPausedUntil = 0;

    while (!fStopping.load()) {
        bigtime_t now = system_time();
        // When every place is taken, all the connections that have been quiet for a while make
        // room at once; otherwise new clients wait in the backlog.
        if (static_cast<int32>(connections.size()) >= fOptions.maxConnections) {
            std::erase_if(connections, [now](const std::shared_ptr<Connection>& connection) {
                if (!Evictable(*connection, now)) {
                    return false;
                }
                Drop(*connection);
                return true;
            });
        }
        bool full = static_cast<int32>(connections.size()) >= fOptions.maxConnections;
        bool acceptPaused = now < acceptPausedUntil;

        // A connection whose reply has been written is read again, or closed when its peer
        // has said it sends nothing more.
        std::erase_if(connections, [now](const std::shared_ptr<Connection>& connection) {
            if (!connection->awaitingReply || !connection->replied.load()) {
                return false;
            }
            connection->awaitingReply = false;
            connection->lastActivity = now;
            if (!connection->peerDone) {
                return false;
            }
            Drop(*connection);
            return true;
        });

        fds.clear();
        fds.push_back({fWake->Get(), POLLIN, 0});
        fds.push_back({fListening.Get(), static_cast<short>(full || acceptPaused ? 0 : POLLIN), 0});
        fds.push_back({fWatchedFd, static_cast<short>(fWatchedFd >= 0 ? POLLIN : 0), 0});
        bigtime_t nextCheck = acceptPaused ? acceptPausedUntil : B_INFINITE_TIMEOUT;
        if (fWatch) {
            nextCheck = std::min(nextCheck, fNextWatch);
        }
        for (const auto& connection : connections) {
            short events = connection->peerDone        ? 0
                           : connection->awaitingReply ? POLLRDHUP
                                                       : POLLIN | POLLRDHUP;
            fds.push_back({connection->fd.Get(), events, 0});
            if (!Waits(*connection)) {
                bigtime_t limit = !full ? fOptions.idleTimeout
                                  : !connection->spoke
                                      ? kNewcomerGrace
                                      : std::min(fOptions.idleTimeout, kEvictAfter);
                nextCheck = std::min(nextCheck, connection->lastActivity + limit);
            }
        }
        int timeout = -1;
        if (nextCheck != B_INFINITE_TIMEOUT) {
            timeout = static_cast<int>(
                std::clamp<bigtime_t>((nextCheck - now + 999) / 1000, 0, 1000 * 1000));
        }
        int ready = poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) {
            fprintf(stderr, "bkit roster: listener poll failed: %s\n", strerror(errno));
            break;
        }
        if (fStopping.load()) {
            break;
        }
        now = system_time();

        if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
            uint64 count = 0;
            ssize_t ignored = read(fWake->Get(), &count, sizeof(count));
            (void)ignored;
        }
        RunWatches(ready > 0 && fWatchedFd >= 0 && (fds[2].revents & POLLIN) != 0, now);

        // Connections first, so that the indices of fds still match.
        std::vector<std::shared_ptr<Connection>> kept;
        kept.reserve(connections.size());
        for (size_t i = 0; i < connections.size(); i++) {
            const std::shared_ptr<Connection>& connection = connections[i];
            short revents = ready > 0 ? fds[i + kFixedFds].revents : 0;
            bool keep = true;
            if (connection->awaitingReply) {
                // A peer that only shut its writing side down still reads the reply.
                if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                    keep = false;
                } else if ((revents & POLLRDHUP) != 0) {
                    connection->peerDone = true;
                }
            } else if (revents != 0) {
                keep = Service(connection, now, fSink, fOptions.replyWriteTimeout);
            }
            if (keep && !Waits(*connection) &&
                now - connection->lastActivity >= fOptions.idleTimeout) {
                keep = false;
            }
            if (keep) {
                kept.push_back(connection);
            } else {
                Drop(*connection);
            }
        }
        connections.swap(kept);

        if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
            while (static_cast<int32>(connections.size()) < fOptions.maxConnections) {
                UniqueFd accepted(
                    accept4(fListening.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
                if (!accepted.IsValid()) {
                    // Out of descriptors: the pending client would wake every poll at once.
                    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                        acceptPausedUntil = now + kAcceptPause;
                    }
                    break;
                }
                if (!PeerIsSameUser(accepted.Get())) {
                    continue;
                }
                auto connection = std::make_shared<Connection>(std::move(accepted), fWake);
                connection->lastActivity = now;
                connections.push_back(std::move(connection));
            }
        }
    }

    for (const auto& connection : connections) {
        Drop(*connection);
    }
}

} // namespace bkit::remote
