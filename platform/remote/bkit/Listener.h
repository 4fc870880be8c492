/*
 * Listener: the thread that receives messages from other applications.
 *
 * One thread runs one poll() loop over the listening socket, a wake-up eventfd and every open
 * connection. Each connection has its own FrameReader, so a client that sends nothing, or half a
 * frame, holds up nobody else; a connection that stays idle longer than the idle timeout is
 * closed, and so is the quietest one when a new client needs its place. A peer of another user id
 * (SO_PEERCRED) is closed at once, and so is any connection whose bytes are not a well-formed frame
 * holding a well-formed message; the listener goes on serving the others.
 *
 * A frame that wants a reply gets a reply channel bound to its connection: the handler's reply
 * (from any thread) is written back on that connection, and a message deleted unanswered writes
 * B_NO_REPLY. Until the reply is written the listener reads nothing more from the connection and
 * only watches for the peer hanging up; then it reads the next frame, so a client keeps one
 * connection for many messages. A peer that shuts only its writing side down after its request
 * still gets the reply, and then the connection is closed. A one-way frame is answered at once with
 * a status frame.
 *
 * Messages go to the sink, called in the listener's thread; the sink owns them from then on. A
 * sink that refuses one (a full queue) returns the error, and the sender gets it back in a status
 * frame in place of a reply.
 *
 * The listener's thread also runs a watch every so often (the roster checks that its socket is
 * still in the folder, and publishes a new one when it is not) and calls a handler when a watched
 * descriptor becomes readable (the application's quit signals).
 */
#pragma once

#include <bkit/KitThread.h>
#include <bkit/UniqueFd.h>

#include <OS.h>
#include <SupportDefs.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class BMessage;

namespace bkit::remote {

struct ListenerOptions {
    // A connection that has not completed a frame for this long is closed.
    bigtime_t idleTimeout = 10 * 1000 * 1000;
    // At most this many connections are open at once. When all are taken, every connection quiet
    // for a second (or, when it has sent nothing since it came, for a twentieth of one) is
    // closed at once to make room; until then new clients wait in the backlog.
    int32 maxConnections = 64;
    // How long writing one reply may take before the reply is given up.
    bigtime_t replyWriteTimeout = 5 * 1000 * 1000;
};

class Listener {
public:
    using Sink = std::function<status_t(std::unique_ptr<BMessage>)>;
    // Returns a new listening socket to serve from then on, or an invalid one to keep the old.
    using Watch = std::function<UniqueFd()>;

    Listener(Sink sink, ListenerOptions options = {});
    // Stops the thread if it still runs.
    ~Listener();

    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Creates a listening socket bound at path (the file must not exist yet).
    static status_t Listen(const std::string& path, UniqueFd* out);

    // Before Start(): the watch runs in the listener's thread every interval.
    void SetWatch(bigtime_t interval, Watch watch);
    // Before Start(): onReadable runs in the listener's thread whenever fd (transfer none; it must
    // stay open until Stop()) is readable. It must drain the descriptor.
    void WatchDescriptor(int fd, std::function<void()> onReadable);

    // Starts the thread on a listening socket, which the listener then owns.
    status_t Start(UniqueFd listeningSocket);
    // Wakes the thread, joins it and closes the listening socket and every connection. Replies
    // still to come for delivered messages then fail quietly. Safe to call twice.
    void Stop();

private:
    void Loop();
    void RunWatches(bool watchedFdReadable, bigtime_t now) noexcept;

    Sink fSink;
    ListenerOptions fOptions;
    UniqueFd fListening;
    // Shared with the connections, whose reply channels may outlive the listener.
    std::shared_ptr<UniqueFd> fWake;
    Watch fWatch;
    bigtime_t fWatchInterval = 0;
    bigtime_t fNextWatch = 0;
    int fWatchedFd = -1;
    std::function<void()> fOnWatchedFd;
    std::atomic<bool> fStopping{false};
    KitThread fThread;
};

} // namespace bkit::remote
