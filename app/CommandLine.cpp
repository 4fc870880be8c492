/*
 * Decides from the arguments whether the process ends at once or the application runs: a single
 * parser step selects the help text, the version or a usage error, and operands are checked only
 * when that step finds no option.
 */
#include "CommandLine.h"

#include <bkit/OptionParser.h>

#include <string>
#include <vector>

namespace morvane {

namespace {

constexpr const char* kProgram = "morvane";

constexpr const char* kUsage =
    "usage: morvane [OPTION]\n"
    "Tells its owner from impostors by the rhythm of their typing: opens a window with a\n"
    "typing field, stores timed entries and has the server veltrana train on them and test\n"
    "new ones. It starts veltrana when none is running.\n"
    "\n"
    "  -h, --help  print this text and exit\n"
    "  --version   print the version and exit\n";

// These ids share one switch with the parser's kEnd and kError, so their values must differ from
// both; a clash fails to compile as a duplicate case.
enum OptionId { kHelp, kVersion };

} // namespace

bool HandleCommandLine(int argc, const char* const* argv, int* status, FILE* out, FILE* err)
{
    bkit::OptionParser parser(argc, argv,
                              {{"help", 'h', false, kHelp}, {"version", 0, false, kVersion}});
    // One call is enough because each option ends the process: "--version --help" prints just the
    // version.
    switch (parser.Next()) {
    case bkit::OptionParser::kEnd:
        break;
    case bkit::OptionParser::kError:
        bkit::PrintUsageError(err, kProgram, parser.Error());
        *status = 2;
        return true;
    case kHelp:
        *status = bkit::PrintInformation(out, err, kProgram, kUsage) ? 0 : 1;
        return true;
    case kVersion:
        *status = bkit::PrintInformation(out, err, kProgram,
                                         std::string(kProgram) + " " + MORVANE_VERSION + "\n")
                      ? 0
                      : 1;
        return true;
    }
    const std::vector<std::string> operands = parser.Operands();
    if (!operands.empty()) {
        bkit::PrintUsageError(err, kProgram, "extra operand '" + operands.front() + "'");
        *status = 2;
        return true;
    }
    // *status is left unset here, so the caller may read it only after true.
    return false;
}

} // namespace morvane
