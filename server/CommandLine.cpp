#include "CommandLine.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace veltrana {

const char* UsageText()
{
    return "usage: veltrana [options]\n"
           "The neural-network server of the typing-rhythm application: it trains a network\n"
           "on the patterns the application sends and tells typists apart with it.\n"
           "\n"
           "  --state-dir DIR  keep the trained network in DIR (default\n"
           "                   $XDG_STATE_HOME/veltrana, else ~/.local/state/veltrana)\n"
           "  --seed N         seed of the initial weights (default 1); training is\n"
           "                   deterministic for a given seed\n"
           "  --foreground     run in the foreground, logging to standard error; this is\n"
           "                   the default and the only mode: veltrana never detaches, so\n"
           "                   run it under a service manager or in the background with &\n"
           "  --ready-fd FD    write one byte to the open descriptor FD and close it once\n"
           "                   the server answers requests (for supervisors and tests)\n"
           "  --no-adapt       keep the owner's reference of the training: the verdict\n"
           "                   does not learn from the owner's accepted entries\n"
           "  --status         tell whether your veltrana runs: exit 0 when it runs and\n"
           "                   answers, 3 when it runs but does not answer (stopped or\n"
           "                   hung), 1 when none runs\n"
           "  --quit           stop the veltrana you run (the one registered for you, or\n"
           "                   the one holding the state folder), and wait until it has\n"
           "                   ended; exit 0 when none runs afterwards\n"
           "  --version        print the version and exit\n"
           "  --help           print this text and exit\n"
           "\n"
           "One veltrana at a time uses a state folder: it holds the lock veltrana.lock in\n"
           "it. The folder must belong to you and be writable by you only.\n"
           "SIGTERM, SIGINT or SIGHUP stops the server cleanly.\n";
}

CommandLine ParseCommandLine(int argc, const char* const* argv)
{
    CommandLine line;
    auto fail = [&line](std::string why) {
        line.action = CommandLine::Action::kError;
        line.error = std::move(why);
        return line;
    };
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            line.action = CommandLine::Action::kHelp;
            return line;
        } else if (std::strcmp(arg, "--version") == 0) {
            line.action = CommandLine::Action::kVersion;
            return line;
        } else if (std::strcmp(arg, "--status") == 0) {
            line.action = CommandLine::Action::kStatus;
        } else if (std::strcmp(arg, "--quit") == 0) {
            line.action = CommandLine::Action::kQuit;
        } else if (std::strcmp(arg, "--no-adapt") == 0) {
            line.adapt = false;
        } else if (std::strcmp(arg, "--foreground") == 0) {
            // Always the case.
        } else if (std::strcmp(arg, "--state-dir") == 0) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                return fail("--state-dir needs a folder");
            }
            line.stateFolder = argv[++i];
        } else if (std::strcmp(arg, "--ready-fd") == 0) {
            if (i + 1 >= argc) {
                return fail("--ready-fd needs a descriptor number");
            }
            const char* text = argv[++i];
            char* end = nullptr;
            long fd = std::strtol(text, &end, 10);
            if (text[0] == '\0' || *end != '\0' || fd < 0 || fd > 65535) {
                return fail(std::string("--ready-fd needs a descriptor number, not \"") + text +
                            "\"");
            }
            line.readyFd = static_cast<int>(fd);
        } else if (std::strcmp(arg, "--seed") == 0) {
            if (i + 1 >= argc) {
                return fail("--seed needs a number");
            }
            const char* text = argv[++i];
            char* end = nullptr;
            errno = 0;
            unsigned long long seed = std::strtoull(text, &end, 10);
            if (text[0] == '\0' || text[0] == '-' || *end != '\0' || errno != 0) {
                return fail(std::string("--seed needs a non-negative number, not \"") + text +
                            "\"");
            }
            line.seed = seed;
        } else {
            return fail(std::string("unknown option \"") + arg + "\"");
        }
    }
    return line;
}

} // namespace veltrana
