/*
 * Turns the argument vector into a CommandLine and holds the help text. ParseCommandLine() gives
 * the table from Options() to the parser, then takes one option id after another and records each
 * in a struct that starts out with the defaults. Nothing is printed or carried out here: the
 * result's action tells the caller what to do. Errors, --help and --version end the scan at once,
 * while the other options let it go on.
 */
#include "CommandLine.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <bkit/OptionParser.h>

namespace veltrana {

// The adjacent literals form one string that lives as long as the program, so the caller frees
// nothing. The text is not generated from Options(), and it repeats defaults held in CommandLine,
// such as the seed of 1, so a change to either has to be made here as well.
const char* UsageText()
{
    return "usage: veltrana [OPTION]...\n"
           "The neural-network server of the typing-rhythm application: it trains a network\n"
           "on the patterns the application sends and tells typists apart with it.\n"
           "\n"
           "  --state-dir=DIR  keep the trained network in DIR (default\n"
           "                   $XDG_STATE_HOME/veltrana, else ~/.local/state/veltrana)\n"
           "  --seed=N         seed of the initial weights (default 1); training is\n"
           "                   deterministic for a given seed\n"
           "  --foreground     run in the foreground, logging to standard error; this is\n"
           "                   the default and the only mode: veltrana never detaches, so\n"
           "                   run it under a service manager or in the background with &\n"
           "  --ready-fd=FD    write one byte to the open descriptor FD and close it once\n"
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
           "  -h, --help       print this text and exit\n"
           "\n"
           "One veltrana at a time uses a state folder: it holds the lock veltrana.lock in\n"
           "it. The folder must belong to you and be writable by you only.\n"
           "SIGTERM, SIGINT or SIGHUP stops the server cleanly.\n";
}

namespace {

// These ids come back from the parser's Next() along with its own kEnd and kError, so they must
// stay distinct from both. A new option needs an id here, a row in Options() and a case in
// ParseCommandLine().
enum OptionId {
    kHelp,
    kVersion,
    kStatus,
    kQuit,
    kNoAdapt,
    kForeground,
    kStateDir,
    kReadyFd,
    kSeed
};

const std::vector<bkit::Option>& Options()
{
    // Each row holds the long name, the short letter or 0 for none, whether the option takes a
    // value, and the id. The table is built on the first call and then reused.
    static const std::vector<bkit::Option> options = {
        {"help", 'h', false, kHelp},           {"version", 0, false, kVersion},
        {"status", 0, false, kStatus},         {"quit", 0, false, kQuit},
        {"foreground", 0, false, kForeground}, {"state-dir", 0, true, kStateDir},
        {"ready-fd", 0, true, kReadyFd},       {"seed", 0, true, kSeed},
        {"no-adapt", 0, false, kNoAdapt},
    };
    return options;
}

} // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv)
{
    CommandLine line;
    // Works on the line being filled through the reference and returns a copy of it, so a case can
    // end the parse with a single return. Fields set by earlier options keep their values; the
    // caller has to look at action first.
    auto fail = [&line](std::string why) {
        line.action = CommandLine::Action::kError;
        line.error = std::move(why);
        return line;
    };
    bkit::OptionParser parser(argc, argv, Options());
    for (int id; (id = parser.Next()) != bkit::OptionParser::kEnd;) {
        const char* value = parser.Value();
        switch (id) {
        case bkit::OptionParser::kError:
            return fail(parser.Error());
        case kHelp:
            line.action = CommandLine::Action::kHelp;
            return line;
        case kVersion:
            line.action = CommandLine::Action::kVersion;
            return line;
        // The scan continues after this, so of --status and --quit the one given last decides, and
        // a later mistake still turns the action into kError.
        case kStatus:
            line.action = CommandLine::Action::kStatus;
            break;
        case kQuit:
            line.action = CommandLine::Action::kQuit;
            break;
        case kNoAdapt:
            line.adapt = false;
            break;
        case kForeground:
            // Always the case.
            break;
        case kStateDir:
            // An empty stateFolder stands for the default folder, so "--state-dir=" would
            // otherwise quietly select the default.
            if (value[0] == '\0') {
                return fail("--state-dir needs a folder");
            }
            line.stateFolder = value;
            break;
        case kReadyFd: {
            char* end = nullptr;
            // strtol reports overflow through errno but does not clear it on success, so a value
            // left by an earlier call would look like an error.
            errno = 0;
            long fd = std::strtol(value, &end, 10);
            // An empty value converts to 0 with nothing left over, hence the separate test for it.
            // "7x" is refused because end stops at the x, and the range check keeps the cast to
            // int below from losing anything.
            if (value[0] == '\0' || *end != '\0' || errno != 0 || fd < 0 || fd > 65535) {
                return fail(std::string("--ready-fd needs a descriptor number, not '") + value +
                            "'");
            }
            line.readyFd = static_cast<int>(fd);
            break;
        }
        case kSeed: {
            char* end = nullptr;
            errno = 0;
            unsigned long long seed = std::strtoull(value, &end, 10);
            // strtoull accepts a minus sign and wraps the result, so "-1" would become
            // 18446744073709551615. Requiring a digit first rules that out, along with a plus
            // sign, leading blanks and an empty value.
            if (value[0] < '0' || value[0] > '9' || *end != '\0' || errno != 0) {
                return fail(std::string("--seed needs a non-negative number, not '") + value + "'");
            }
            line.seed = seed;
            break;
        }
        }
    }
    // Operands are looked at only after the last option, so a wrong option is reported before a
    // stray operand, and --help or --version succeeds even with one present.
    const std::vector<std::string> operands = parser.Operands();
    if (!operands.empty()) {
        return fail("extra operand '" + operands.front() + "'");
    }
    return line;
}

} // namespace veltrana
