/*
 * CommandLine: the server's options.
 */
#pragma once

#include <cstdint>
#include <string>

namespace veltrana {

struct CommandLine {
    enum class Action { kServe, kHelp, kVersion, kStatus, kQuit, kError };

    Action action = Action::kServe;
    std::string stateFolder; // Empty: the default folder.
    uint64_t seed = 1;
    int readyFd = -1;  // When set: one byte is written to it, and it is closed, once serving.
    bool adapt = true; // False: the owner's reference stays the enrolment's (--no-adapt).
    std::string error; // With kError: what was wrong.
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

// The text of --help.
const char* UsageText();

} // namespace veltrana
