/*
 * Connects Unix-domain sockets and moves whole frames over them within a time limit. A timeout
 * becomes a Deadline, an absolute time passed by value, so retries and partial transfers share one
 * budget. ConnectSocket returns a non-blocking descriptor, which WriteAll and ReadFrame need to
 * keep their deadline: they try the transfer first and wait in poll() only when it would block.
 */
#include <bkit/SocketTransport.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace bkit::remote {

// A negative timeout gives a deadline that has already passed. The range test subtracts because
// now + timeout itself could overflow.
Deadline Deadline::After(bigtime_t timeout)
{
    if (timeout == B_INFINITE_TIMEOUT) {
        return Never();
    }
    if (timeout < 0) {
        timeout = 0;
    }
    bigtime_t now = system_time();
    if (timeout > B_INFINITE_TIMEOUT - now) {
        return Never();
    }
    return Deadline(now + timeout);
}

bool Deadline::HasPassed() const
{
    return !IsNever() && system_time() >= fWhen;
}

bigtime_t Deadline::Remaining() const
{
    if (IsNever()) {
        return B_INFINITE_TIMEOUT;
    }
    bigtime_t left = fWhen - system_time();
    return left > 0 ? left : 0;
}

// Rounds up, so 1 microsecond left gives 1 ms; rounding down to 0 would make WaitFor spin until
// the deadline. The cap keeps the value within an int, and WaitFor polls again when a capped wait
// ends early.
int Deadline::PollTimeout() const
{
    if (IsNever()) {
        return -1;
    }
    bigtime_t left = Remaining();
    bigtime_t ms = (left + 999) / 1000;
    return ms > 1000 * 1000 * 1000 ? 1000 * 1000 * 1000 : static_cast<int>(ms);
}

status_t MakeSocketAddress(const std::string& path, sockaddr_un* address)
{
    memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address->sun_path)) {
        return B_BAD_VALUE;
    }
    memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return B_OK;
}

status_t SetNonBlocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return B_IO_ERROR;
    }
    return B_OK;
}

status_t ConnectSocket(const std::string& path, Deadline deadline, UniqueFd* out)
{
    sockaddr_un address;
    if (status_t status = MakeSocketAddress(path, &address); status != B_OK) {
        return status;
    }
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.IsValid()) {
        return B_NO_MEMORY;
    }

    // A Unix-domain connect() only waits when the listener's backlog is full; SO_SNDTIMEO
    // bounds that wait, and a deadline already passed makes the attempt non-blocking.
    if (!deadline.IsNever()) {
        bigtime_t left = deadline.Remaining();
        // A zero SO_SNDTIMEO means no limit at all, so a used-up deadline needs its own branch.
        if (left <= 0) {
            if (SetNonBlocking(fd.Get()) != B_OK) {
                return B_IO_ERROR;
            }
        } else {
            timeval tv{};
            tv.tv_sec = static_cast<time_t>(left / 1000000);
            tv.tv_usec = static_cast<suseconds_t>(left % 1000000);
            setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
        }
    }
    for (;;) {
        if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            break;
        }
        if (errno == EINTR && !deadline.HasPassed()) {
            continue;
        }
        // A connect() interrupted by a signal may have completed all the same; the retry then
        // reports EISCONN, which is success.
        if (errno == EISCONN) {
            break;
        }
        switch (errno) {
        case EAGAIN:
        case EINPROGRESS:
        case EINTR:
            return B_TIMED_OUT;
        case ENOMEM:
        case ENOBUFS:
            return B_NO_MEMORY;
        case EACCES:
        case EPERM:
            return B_PERMISSION_DENIED;
        default:
            return B_BAD_PORT_ID;
        }
    }
    // Zero lifts the limit set for connect(); from here on poll() keeps the deadline.
    timeval none{};
    setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof(none));
    if (SetNonBlocking(fd.Get()) != B_OK) {
        return B_IO_ERROR;
    }
    *out = std::move(fd);
    return B_OK;
}

namespace {

// Waits for the events; B_OK when one came, B_TIMED_OUT at the deadline.
status_t WaitFor(int fd, short events, Deadline deadline, short* revents)
{
    for (;;) {
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, deadline.PollTimeout());
        if (n > 0) {
            *revents = p.revents;
            return B_OK;
        }
        if (n == 0) {
            if (deadline.HasPassed()) {
                return B_TIMED_OUT;
            }
            continue;
        }
        if (errno != EINTR) {
            return B_IO_ERROR;
        }
    }
}

} // namespace

// After an error part of the data may already be sent, so the stream can end inside a frame and
// cannot carry another.
status_t WriteAll(int fd, const uint8* data, size_t size, Deadline deadline)
{
    size_t written = 0;
    while (written < size) {
        // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE, which by default
        // ends the process.
        ssize_t n = send(fd, data + written, size - written, MSG_NOSIGNAL);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            short revents = 0;
            if (status_t status = WaitFor(fd, POLLOUT, deadline, &revents); status != B_OK) {
                return status;
            }
            if ((revents & (POLLERR | POLLHUP)) != 0 && (revents & POLLOUT) == 0) {
                return B_CONNECTION_BROKEN;
            }
            continue;
        }
        return B_CONNECTION_BROKEN;
    }
    return B_OK;
}

// Received bytes stay in the reader, so after a timeout a later call with the same reader goes on
// where this one stopped. Bytes already waiting are taken even when the deadline has passed.
status_t ReadFrame(int fd, FrameReader* reader, Deadline deadline, Frame* frame)
{
    for (;;) {
        if (reader->GetState() == FrameReader::State::kFrameReady) {
            *frame = reader->TakeFrame();
            return B_OK;
        }
        if (reader->GetState() == FrameReader::State::kFailed) {
            return B_BAD_DATA;
        }
        std::span<uint8> space = reader->Space();
        ssize_t n = recv(fd, space.data(), space.size(), 0);
        if (n > 0) {
            reader->Commit(static_cast<size_t>(n));
            continue;
        }
        // The reader still needs bytes here, so zero means that the peer ended its stream, perhaps
        // in the middle of a frame.
        if (n == 0) {
            return B_CONNECTION_BROKEN;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return B_CONNECTION_BROKEN;
        }
        short revents = 0;
        if (status_t status = WaitFor(fd, POLLIN, deadline, &revents); status != B_OK) {
            return status;
        }
    }
}

} // namespace bkit::remote
