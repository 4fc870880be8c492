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
 * B_NO_REPLY. After such a frame the listener reads nothing more from the connection and only
 * watches for the peer hanging up. A client sends one request with a reply per connection and
 * keeps its side open until the reply has arrived; one-way frames may follow each other.
 *
 * Messages go to the sink, called in the listener's thread; the sink owns them from then on.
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
    // At most this many connections are open at once. When all are taken, the one quiet the
    // longest is closed after a second of quiet; until then new clients wait in the backlog.
    int32 maxConnections = 64;
    // How long writing one reply may take before the reply is given up.
    bigtime_t replyWriteTimeout = 5 * 1000 * 1000;
};

class Listener {
public:
    using Sink = std::function<status_t(std::unique_ptr<BMessage>)>;

    Listener(Sink sink, ListenerOptions options = {});
    // Stops the thread if it still runs.
    ~Listener();

    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Creates a listening socket bound at path (the file must not exist yet).
    static status_t Listen(const std::string& path, UniqueFd* out);

    // Starts the thread on a listening socket, which the listener then owns.
    status_t Start(UniqueFd listeningSocket);
    // Wakes the thread, joins it and closes the listening socket and every connection. Replies
    // still to come for delivered messages then fail quietly. Safe to call twice.
    void Stop();

private:
    void Loop();

    Sink fSink;
    ListenerOptions fOptions;
    UniqueFd fListening;
    UniqueFd fWake;
    std::atomic<bool> fStopping{false};
    KitThread fThread;
};

} // namespace bkit::remote
