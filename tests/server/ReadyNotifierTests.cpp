// The readiness datagram reaches a socket named by path or by abstract address, the variable
// is gone afterwards, and an unusable name is an error, never a crash.
#include "ReadyNotifier.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A datagram socket bound to an address like those a service manager names.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& address) : fAddress(address)
    {
        fFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un name{};
        name.sun_family = AF_UNIX;
        std::memcpy(name.sun_path, address.data(), address.size());
        socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
        if (address[0] == '@') {
            name.sun_path[0] = '\0';
        } else {
            length += 1;
        }
        fBound = ::bind(fFd, reinterpret_cast<const sockaddr*>(&name), length) == 0;
    }
    ~NotifySocket()
    {
        ::close(fFd);
        if (fAddress[0] == '/') {
            ::unlink(fAddress.c_str());
        }
    }
    bool Bound() const { return fBound; }

    // The next datagram, or empty when none comes within the deadline.
    std::string Receive()
    {
        pollfd ready{fFd, POLLIN, 0};
        if (::poll(&ready, 1, 5000) != 1) {
            return {};
        }
        char buffer[256];
        const ssize_t n = ::recv(fFd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

private:
    std::string fAddress;
    int fFd = -1;
    bool fBound = false;
};

TEST(ReadyNotifierTest, TellsTheManagerByPathOrAbstractAddressAndForgetsTheVariable)
{
    char folder[] = "/tmp/ready-notifier-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string addresses[] = {std::string(folder) + "/notify",
                                     "@ready-notifier-" + std::to_string(::getpid())};
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        NotifySocket manager(address);
        ASSERT_TRUE(manager.Bound()) << std::strerror(errno);
        ::setenv("NOTIFY_SOCKET", address.c_str(), 1);
        std::string why;
        EXPECT_TRUE(veltrana::ReadyNotifier::NotifyReady(&why)) << why;
        EXPECT_EQ(manager.Receive(), "READY=1");
        EXPECT_EQ(std::getenv("NOTIFY_SOCKET"), nullptr);
    }
    ::rmdir(folder);
}

TEST(ReadyNotifierTest, WithoutAManagerThereIsNothingToTell)
{
    ::unsetenv("NOTIFY_SOCKET");
    std::string why;
    EXPECT_TRUE(veltrana::ReadyNotifier::NotifyReady(&why));
    EXPECT_TRUE(why.empty());
}

TEST(ReadyNotifierTest, AnUnusableSocketNameIsReported)
{
    const std::string cases[] = {
        "relative/notify",                       // neither a path nor abstract
        "/" + std::string(200, 'x'),             // longer than a socket address
        "/nonexistent-folder-for-a-test/notify", // nobody listens there
    };
    for (const std::string& address : cases) {
        SCOPED_TRACE(address);
        std::string why;
        EXPECT_FALSE(veltrana::ReadyNotifier::Send(address, "READY=1", &why));
        EXPECT_FALSE(why.empty());
    }
}

} // namespace
