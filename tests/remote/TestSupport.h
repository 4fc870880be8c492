/*
 * Helpers of the messaging tests: a private roster folder and peer processes.
 */
#pragma once

#include <Message.h>
#include <OS.h>

#include <gtest/gtest.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace remote_test {

// A private folder for the test, removed with everything in it at the end; the roster folder
// (BKIT_ROSTER_DIR) is a folder "roster" inside it, created on first use.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return fPath; }
    std::string RosterPath() const { return fPath + "/roster"; }
    // Points BKIT_ROSTER_DIR at RosterPath() for this process and its children.
    void UseAsRoster() const;
    // The names of the files in the roster folder.
    std::vector<std::string> RosterFiles() const;

private:
    std::string fPath;
};

// A running remote_peer process, its standard output read through a pipe.
class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Starts the peer with the arguments and waits until it says "ready".
    ::testing::AssertionResult Start(const std::vector<std::string>& arguments = {});
    // Waits for the next line of output to be `line`.
    ::testing::AssertionResult WaitForLine(const std::string& line, bigtime_t timeout);
    // Kills the peer with SIGKILL without reaping it.
    void Kill();
    // Waits for the peer to exit and returns its wait status; -1 after the timeout.
    int Wait(bigtime_t timeout);
    pid_t Pid() const { return fPid; }

private:
    pid_t fPid = -1;
    int fOutput = -1;
    std::string fBuffer;
};

// Fails the test unless both messages have the same fields, in the same order, with the same
// types and the same items.
::testing::AssertionResult SameFields(const BMessage& expected, const BMessage& actual);

// The bytes of one frame carrying the message, as a client would send them.
std::vector<uint8> FrameBytes(const BMessage& message, uint32 flags);

// Connects a raw client to a socket; -1 on failure.
int ConnectRaw(const std::string& path);

// Waits until the peer closes the raw connection; reads and discards whatever comes first.
bool WaitForClose(int fd, bigtime_t timeout);

} // namespace remote_test
