/*
 * ReadyNotifier: tells a service manager that the server is ready.
 *
 * A manager that starts the server as a notify service names a datagram socket in
 * $NOTIFY_SOCKET: a file path, or an abstract address written with a leading '@'. Readiness is
 * the one datagram "READY=1" sent there. Without the variable there is no manager to tell and
 * nothing is sent.
 */
#pragma once

#include <string>

namespace veltrana {

class ReadyNotifier {
public:
    // Sends "READY=1" to the socket named by $NOTIFY_SOCKET, then unsets the variable so that
    // no child inherits it. True when sent or when nothing was named; false, with why, when a
    // socket was named but could not be told.
    static bool NotifyReady(std::string* why);

    // Sends one state datagram (such as "READY=1") to the socket at address; false, with why,
    // when the address is unusable or the socket refuses it.
    static bool Send(const std::string& address, const std::string& state, std::string* why);
};

} // namespace veltrana
