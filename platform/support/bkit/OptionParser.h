/*
 * OptionParser: a program's command line read with getopt_long, in the GNU conventions.
 *
 * Long options take their value as "--name=value" or "--name value" and may be shortened to
 * any unambiguous prefix; short options take theirs as "-xVALUE" or "-x VALUE" and may be
 * bundled ("-ab"); "--" ends the options; operands may stand among the options. Each error is
 * one line in the wording of the C library's own messages, which the caller prints with
 * PrintUsageError. getopt_long keeps its state in globals: one parser at a time, in one thread.
 */
#pragma once

#include <cstdio>
#include <getopt.h>
#include <string>
#include <vector>

namespace bkit {

// One option of a command line.
struct Option {
    const char* name; // The long name, without "--".
    char shortName;   // 0 when the option has none.
    bool takesValue;
    int id; // What Next() returns for it; not negative.
};

class OptionParser {
public:
    static constexpr int kEnd = -1;   // No option left: the operands follow.
    static constexpr int kError = -2; // A usage error: see Error().

    // argv is copied (getopt_long reorders it) and must outlive the parser.
    OptionParser(int argc, const char* const* argv, std::vector<Option> options);

    // The id of the next option (its value in Value()), kEnd or kError.
    int Next();
    // The value of the option Next() returned last; null for one that takes none.
    const char* Value() const { return fValue; }
    // The option Next() returned last, as it was written ("--seed", "-s").
    const std::string& Spelling() const { return fSpelling; }
    const std::string& Error() const { return fError; }
    // After kEnd: the operands, in order.
    std::vector<std::string> Operands() const;

private:
    std::string DescribeLongError(const char* written) const;

    std::vector<Option> fOptions;
    std::vector<char*> fArgv;
    std::string fShort;
    std::vector<::option> fLong;
    const char* fValue = nullptr;
    std::string fSpelling;
    std::string fError;
};

// Prints "PROGRAM: ERROR" and "Try 'PROGRAM --help' for more information." on err.
void PrintUsageError(FILE* err, const char* program, const std::string& error);

// Writes text to out and flushes it. False, with "PROGRAM: write error: REASON" on err, when it
// could not all be written.
bool PrintInformation(FILE* out, FILE* err, const char* program, const std::string& text);

} // namespace bkit
