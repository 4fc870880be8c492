/*
 * A virtual X server of a test's own: Xvfb on a free display, 1024x768 at 24 bits, no TCP.
 * Start() returns once the server accepts clients; the destructor stops it.
 */
#pragma once

#include <ChildProcess.h>

#include <chrono>
#include <string>

namespace e2e {

// The harness starts its programs, Xvfb among them, as child processes of the test.
using process::ChildProcess;
using process::ExitStatus;

class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Starts Xvfb and waits until it reports its display. logPath receives its output.
    bool Start(const std::string& logPath, std::string* error,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));
    void Stop();

    // ":N"; empty before Start().
    const std::string& Display() const { return fDisplay; }
    bool Running() { return fProcess.Running(); }

private:
    ChildProcess fProcess;
    std::string fDisplay;
};

} // namespace e2e
