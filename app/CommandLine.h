/*
 * CommandLine: the application's options, which only ask for information.
 */
#pragma once

#include <cstdio>

namespace morvane {

// Acts on the command line before any window opens: --help and --version print to standard
// output (exit 1 when that cannot be written), anything else is refused on standard error with
// exit 2. Returns true, with the exit status in *status, when the process should end now; false
// when the application should run.
bool HandleCommandLine(int argc, const char* const* argv, int* status, FILE* out = stdout,
                       FILE* err = stderr);

} // namespace morvane
