/*
 * Takes the socket name from the environment, turns it into a Unix socket address and sends one
 * datagram there. NotifyReady() consumes the variable and hands its copy to Send(), which keeps no
 * state and closes its socket before it returns.
 */
#include "ReadyNotifier.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace veltrana {

bool ReadyNotifier::NotifyReady(std::string* why)
{
    const char* address = std::getenv("NOTIFY_SOCKET");
    if (address == nullptr || address[0] == '\0') {
        return true;
    }
    // The pointer from getenv() may dangle once the variable is unset, so the name is copied
    // first.
    const std::string copy = address;
    ::unsetenv("NOTIFY_SOCKET");
    return Send(copy, "READY=1", why);
}

bool ReadyNotifier::Send(const std::string& address, const std::string& state, std::string* why)
{
    sockaddr_un peer{};
    peer.sun_family = AF_UNIX;
    if (address.empty() || (address[0] != '/' && address[0] != '@')) {
        *why = "the notification socket \"" + address + "\" is neither a path nor abstract";
        return false;
    }
    if (address.size() > sizeof(peer.sun_path) - 1) {
        *why = "the notification socket's name is too long";
        return false;
    }
    std::memcpy(peer.sun_path, address.data(), address.size());
    // The length counts only the bytes used: "@ab" gives the offset of sun_path plus 3, while
    // "/ab" gets one more for its terminating zero, already there because peer starts zeroed.
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
    if (address[0] == '@') {
        // An abstract address: a leading zero byte and no terminating one.
        peer.sun_path[0] = '\0';
    } else {
        length += 1;
    }

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *why = std::string("cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    const ssize_t sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&peer), length);
    // Saved before close(), which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (sent != static_cast<ssize_t>(state.size())) {
        *why = "cannot notify " + address + ": " + std::strerror(error);
        return false;
    }
    return true;
}

} // namespace veltrana
