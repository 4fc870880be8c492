/*
 * Turns a table of options into the two forms getopt_long reads, then hands a command line out one
 * option at a time. The constructor resets the C library's scan, each Next() moves it on and
 * translates its result into an option id or an error text, and Operands() reads what is left once
 * Next() has returned kEnd. The scan position lives in the global optind, so these calls depend on
 * nothing else using getopt in between.
 */
#include "bkit/OptionParser.h"

#include <cerrno>
#include <cstring>

namespace bkit {

namespace {

// getopt_long returns a long option as this plus its index, above every character.
constexpr int kLongBase = 256;

} // namespace

OptionParser::OptionParser(int argc, const char* const* argv, std::vector<Option> options)
    : fOptions(std::move(options))
{
    // getopt_long's declaration wants writable pointers; it reorders them, never the text.
    for (int i = 0; i < argc; i++) {
        fArgv.push_back(const_cast<char*>(argv[i]));
    }
    fArgv.push_back(nullptr);
    // The leading colon tells a missing value from an unknown option.
    fShort = ":";
    for (size_t i = 0; i < fOptions.size(); i++) {
        const Option& o = fOptions[i];
        if (o.shortName != 0) {
            fShort += o.shortName;
            if (o.takesValue) {
                fShort += ':';
            }
        }
        // With a null flag pointer getopt_long returns the last member, so the option at index 2
        // comes back as 258, which no short letter can equal.
        fLong.push_back({o.name, o.takesValue ? required_argument : no_argument, nullptr,
                         kLongBase + static_cast<int>(i)});
    }
    fLong.push_back({nullptr, 0, nullptr, 0});
    // Zero starts a new scan of a new command line; the messages are ours.
    optind = 0;
    opterr = 0;
}

int OptionParser::Next()
{
    fValue = nullptr;
    fSpelling.clear();
    const int argc = static_cast<int>(fArgv.size()) - 1;
    const int c = getopt_long(argc, fArgv.data(), fShort.c_str(), fLong.data(), nullptr);
    if (c == -1) {
        return kEnd;
    }
    // Points into the argument text itself, and is null for an option without a value.
    fValue = optarg;
    if (c >= kLongBase) {
        const Option& o = fOptions[static_cast<size_t>(c - kLongBase)];
        // Built from the table, so a shortened "--se" is reported in full as "--seed".
        fSpelling = std::string("--") + o.name;
        return o.id;
    }
    if (c == ':' || c == '?') {
        const bool missing = c == ':';
        // optopt tells the cases apart: 256 or more is a known long option with a missing or
        // unwanted value, 0 an unknown or ambiguous long name, anything else a short letter.
        if (optopt >= kLongBase) {
            const char* name = fOptions[static_cast<size_t>(optopt - kLongBase)].name;
            fError = std::string("option '--") + name +
                     (missing ? "' requires an argument" : "' doesn't allow an argument");
        } else if (optopt == 0) {
            fError = DescribeLongError(optind > 0 ? fArgv[static_cast<size_t>(optind - 1)] : "");
        } else {
            fError =
                std::string(missing ? "option requires an argument -- '" : "invalid option -- '") +
                static_cast<char>(optopt) + "'";
        }
        return kError;
    }
    for (const Option& o : fOptions) {
        if (o.shortName == c) {
            fSpelling = std::string("-") + o.shortName;
            return o.id;
        }
    }
    fError = std::string("invalid option -- '") + static_cast<char>(c) + "'";
    return kError;
}

std::string OptionParser::DescribeLongError(const char* written) const
{
    std::string name = std::strncmp(written, "--", 2) == 0 ? written + 2 : written;
    // Cuts a value off before matching: "--se=5" becomes "se", which fits both "seed" and
    // "settings" and so is reported as ambiguous.
    name = name.substr(0, name.find('='));
    std::string matches;
    int count = 0;
    for (const Option& o : fOptions) {
        if (!name.empty() && std::strncmp(o.name, name.c_str(), name.size()) == 0) {
            matches += std::string(" '--") + o.name + "'";
            count++;
        }
    }
    if (count > 1) {
        return "option '--" + name + "' is ambiguous; possibilities:" + matches;
    }
    return std::string("unrecognized option '") + written + "'";
}

std::vector<std::string> OptionParser::Operands() const
{
    std::vector<std::string> operands;
    // getopt_long has moved the operands behind the options by now; the bound leaves out the
    // closing null pointer.
    for (size_t i = static_cast<size_t>(optind); i + 1 < fArgv.size(); i++) {
        operands.emplace_back(fArgv[i]);
    }
    return operands;
}

void PrintUsageError(FILE* err, const char* program, const std::string& error)
{
    std::fprintf(err, "%s: %s\nTry '%s --help' for more information.\n", program, error.c_str(),
                 program);
}

bool PrintInformation(FILE* out, FILE* err, const char* program, const std::string& text)
{
    // Cleared so that an older error is not reported as the reason; if the stream fails without
    // setting errno, EIO stands in.
    errno = 0;
    const bool wrote = std::fputs(text.c_str(), out) >= 0;
    // Buffered text may fail only here, for example on a full disk.
    const bool flushed = std::fflush(out) == 0;
    if (wrote && flushed && !std::ferror(out)) {
        return true;
    }
    const int error = errno != 0 ? errno : EIO;
    std::fprintf(err, "%s: write error: %s\n", program, std::strerror(error));
    return false;
}

} // namespace bkit
