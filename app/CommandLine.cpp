#include "CommandLine.h"

#include <cstring>

namespace morvane {

namespace {

constexpr const char* kUsage =
    "usage: morvane [--help | --version]\n"
    "Tells its owner from impostors by the rhythm of their typing: opens a window with a\n"
    "typing field, stores timed entries and has the server veltrana train on them and test\n"
    "new ones. It starts veltrana when none is running.\n"
    "\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n";

} // namespace

bool HandleCommandLine(int argc, const char* const* argv, int* status, FILE* out, FILE* err)
{
    if (argc < 2) {
        return false;
    }
    const char* arg = argv[1];
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
        std::fputs(kUsage, out);
        *status = 0;
    } else if (std::strcmp(arg, "--version") == 0) {
        std::fprintf(out, "morvane %s\n", MORVANE_VERSION);
        *status = 0;
    } else {
        std::fprintf(err, "morvane: %s \"%s\"\n%s",
                     arg[0] == '-' ? "unknown option" : "unexpected argument", arg, kUsage);
        *status = 2;
    }
    return true;
}

} // namespace morvane
