/*
 * The server that the roster lists for this user, as tests that start it indirectly (through
 * the application or its starter) meet it: it is no child of the test, so it is stopped by the
 * process id the roster gives.
 */
#pragma once

#include <chrono>

namespace test_support {

// Sends SIGTERM to the registered server and waits up to timeout for its process to end. True
// when no server was registered or it ended in time.
bool StopRunningServer(std::chrono::milliseconds timeout);

} // namespace test_support
