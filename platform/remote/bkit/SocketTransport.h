/*
 * Blocking operations on Unix-domain stream sockets, each bounded by a deadline.
 *
 * Sockets are non-blocking once connected; every wait is a poll() with the time left before the
 * deadline, restarted after EINTR. Writes use MSG_NOSIGNAL, so a peer that has gone away makes a
 * write fail with B_CONNECTION_BROKEN instead of raising SIGPIPE. A peer that closes or dies
 * while a frame is awaited ends the wait at once with B_CONNECTION_BROKEN.
 */
#pragma once

#include <bkit/FrameReader.h>
#include <bkit/UniqueFd.h>

#include <OS.h>
#include <SupportDefs.h>

#include <string>
#include <sys/un.h>

namespace bkit::remote {

// A point in time on the monotonic clock, or never.
class Deadline {
public:
    // B_INFINITE_TIMEOUT (or any timeout that would overflow) gives a deadline that never comes;
    // a negative timeout counts as zero.
    static Deadline After(bigtime_t timeout);
    static Deadline Never() { return Deadline(-1); }

    bool IsNever() const { return fWhen < 0; }
    bool HasPassed() const;
    // Microseconds left, at least 0; B_INFINITE_TIMEOUT for never.
    bigtime_t Remaining() const;
    // The timeout argument of poll(): -1 for never, else the milliseconds left, rounded up.
    int PollTimeout() const;

private:
    explicit Deadline(bigtime_t when) : fWhen(when) {}
    bigtime_t fWhen;
};

// Fills a Unix-domain address; B_BAD_VALUE when the path does not fit.
status_t MakeSocketAddress(const std::string& path, sockaddr_un* address);

// Connects to a listening socket. B_BAD_PORT_ID when nobody listens there, B_TIMED_OUT when the
// listener's backlog stays full until the deadline.
status_t ConnectSocket(const std::string& path, Deadline deadline, UniqueFd* out);

// Makes the descriptor non-blocking.
status_t SetNonBlocking(int fd);

// Writes every byte. B_TIMED_OUT at the deadline, B_CONNECTION_BROKEN when the peer is gone.
status_t WriteAll(int fd, const uint8* data, size_t size, Deadline deadline);

// Reads until the reader holds a whole frame. B_CONNECTION_BROKEN when the peer closes or dies
// first, B_BAD_DATA when the bytes are no frame, B_TIMED_OUT at the deadline.
status_t ReadFrame(int fd, FrameReader* reader, Deadline deadline, Frame* frame);

} // namespace bkit::remote
