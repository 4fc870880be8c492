// The three programs' command lines in the GNU conventions: --name=value and --name value,
// unambiguous prefixes, "--" ending the options, one-line errors followed by where to find
// help, exit 2 on a usage error, and output of --help and --version that cannot be written
// reported as an error.
#include <ChildProcess.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the command-line programs as child processes and compares their exit status and output with
// tables of expected results. The fixture gives each test a temporary folder; Start runs one
// program with its environment and output files there and returns an Outcome, which Check compares
// with a Case. An Outcome keeps status -1 when the program did not start, outlasted the wait or
// did not exit normally, and no table expects that value. The last test reads the options out of
// the --help text and out of the manual page and requires the two sets to be equal.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string Slurp(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char temp[] = "/tmp/command-line-tests-XXXXXX";
        ASSERT_NE(mkdtemp(temp), nullptr) << std::strerror(errno);
        fTemp = temp;
        std::filesystem::create_directory(fTemp + "/roster");
        // Set explicitly because the mode of a newly created folder depends on the umask of
        // whoever runs the tests.
        std::filesystem::permissions(fTemp + "/roster", std::filesystem::perms::owner_all);
    }
    void TearDown() override { std::filesystem::remove_all(fTemp); }

    // Runs the program with no display and folders of the test's own; standard output goes to
    // outPath when given.
    Outcome Start(const std::string& program, const std::vector<std::string>& args,
                  const std::string& outPath = "")
    {
        const std::string out = outPath.empty() ? fTemp + "/out" : outPath;
        // The cases of one test share these two file names, so text left by an earlier case must
        // not be read as this one's. A caller's outPath is not removed, since it may be a device.
        std::filesystem::remove(fTemp + "/out");
        std::filesystem::remove(fTemp + "/err");
        process::ChildProcess child;
        std::string error;
        Outcome run;
        // When POSIXLY_CORRECT is set, GNU getopt stops looking for options at the first operand;
        // the case that puts the data file ahead of --seed relies on options being accepted after
        // it.
        if (!child.Start(program, args,
                         {{"DISPLAY", std::nullopt},
                          {"BKIT_ROSTER_DIR", fTemp + "/roster"},
                          {"XDG_RUNTIME_DIR", fTemp},
                          {"XDG_STATE_HOME", fTemp + "/state"},
                          {"POSIXLY_CORRECT", std::nullopt}},
                         out, fTemp + "/err", &error)) {
            ADD_FAILURE() << error;
            return run;
        }
        // A run still going after 30 seconds, or one that ended without exiting, leaves status at
        // -1 and so fails its case.
        auto ended = child.Wait(std::chrono::seconds(30));
        if (ended && ended->exited) {
            run.status = ended->code;
        }
        // A caller's outPath is not read back: /dev/full gives endless zero bytes when read, so
        // Slurp would not return.
        run.out = outPath.empty() ? Slurp(out) : "";
        run.err = Slurp(fTemp + "/err");
        return run;
    }

    std::string fTemp;
};

// One table row: the arguments and what they must lead to. With status 2, err holds only the
// message itself and Check adds the rest; with another status it is the whole text, final newline
// included.
struct Case {
    std::vector<std::string> args;
    int status;
    std::string out; // Exactly, or a prefix when it ends with "...".
    std::string err; // Exactly; a usage error is followed by the line on --help.
};

void Check(const Outcome& run, const Case& c, const std::string& name)
{
    EXPECT_EQ(run.status, c.status);
    // The size test comes first because size() - 3 would wrap round for a shorter text. For
    // "usage: morvane ..." the first 15 characters are compared, up to and including the blank
    // before the dots.
    if (c.out.size() >= 3 && c.out.compare(c.out.size() - 3, 3, "...") == 0) {
        EXPECT_EQ(run.out.substr(0, c.out.size() - 3), c.out.substr(0, c.out.size() - 3));
    } else {
        EXPECT_EQ(run.out, c.out);
    }
    std::string err = c.err;
    // For morvane and "extra operand 'word'" this expects two lines: "morvane: extra operand
    // 'word'" and "Try 'morvane --help' for more information."
    if (c.status == 2) {
        err = name + ": " + c.err + "\nTry '" + name + " --help' for more information.\n";
    }
    EXPECT_EQ(run.err, err);
}

std::string Joined(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& a : args) {
        text += (text.empty() ? "" : " ") + a;
    }
    return text;
}

// "--vers" works because only one option begins that way. "-xh" shows that letters are taken in
// order: the bad x ends the run before h can print the help. After "--", even "--version" is an
// operand.
TEST_F(CommandLine, Morvane)
{
    const std::string version = std::string("morvane ") + PROJECT_VERSION + "\n";
    const Case cases[] = {
        {{"--version"}, 0, version, ""},
        {{"--vers"}, 0, version, ""},
        {{"-h"}, 0, "usage: morvane ...", ""},
        {{"--help"}, 0, "usage: morvane ...", ""},
        {{"--help=yes"}, 2, "", "option '--help' doesn't allow an argument"},
        {{"--no-such-option"}, 2, "", "unrecognized option '--no-such-option'"},
        {{"-x"}, 2, "", "invalid option -- 'x'"},
        {{"-xh"}, 2, "", "invalid option -- 'x'"},
        {{"--", "--version"}, 2, "", "extra operand '--version'"},
        {{"word"}, 2, "", "extra operand 'word'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        Check(Start(MORVANE_PATH, c.args), c, "morvane");
    }
}

// Status 1 with "not running" shows that the options ahead of --status were accepted, since a
// refused value would have ended in status 2. "--sta" fits both --status and --state-dir, so it is
// refused with both names.
TEST_F(CommandLine, Veltrana)
{
    const std::string none = "veltrana is not running\n";
    const Case cases[] = {
        {{"--version"}, 0, std::string("veltrana ") + PROJECT_VERSION + "\n", ""},
        {{"-h"}, 0, "usage: veltrana ...", ""},
        // Options with values, both ways, before an action that starts no server.
        {{"--seed=3", "--status"}, 1, none, ""},
        {{"--seed", "3", "--state-dir=" + fTemp + "/state", "--status"}, 1, none, ""},
        {{"--ready-fd=9", "--foreground", "--status"}, 1, none, ""},
        {{"--seed"}, 2, "", "option '--seed' requires an argument"},
        {{"--seed=-3"}, 2, "", "--seed needs a non-negative number, not '-3'"},
        {{"--seed=3x"}, 2, "", "--seed needs a non-negative number, not '3x'"},
        {{"--ready-fd=fd"}, 2, "", "--ready-fd needs a descriptor number, not 'fd'"},
        {{"--state-dir="}, 2, "", "--state-dir needs a folder"},
        {{"--sta"}, 2, "", "option '--sta' is ambiguous; possibilities: '--status' '--state-dir'"},
        {{"--quit=now"}, 2, "", "option '--quit' doesn't allow an argument"},
        {{"--bogus"}, 2, "", "unrecognized option '--bogus'"},
        {{"--", "--status"}, 2, "", "extra operand '--status'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        Check(Start(VELTRANA_PATH, c.args), c, "veltrana");
    }
}

// Being refused for its header proves that the file was opened, and so that the options around it
// were parsed. Usage errors are told apart by status 2, and the a.csv they name does not have to
// exist.
TEST_F(CommandLine, MorvaneEval)
{
    // A data file whose name looks like an option, read only after "--".
    const std::string odd = fTemp + "/--data.csv";
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before any program opens it.
    std::ofstream(odd) << "not,a,data,set\n";
    const std::string refused = "the header does not start with subject,sessionIndex,rep\n";
    const Case cases[] = {
        {{"--version"}, 0, std::string("morvane-eval ") + PROJECT_VERSION + "\n", ""},
        {{"--help"}, 0, "usage: morvane-eval ...", ""},
        {{"--", odd}, 1, "", "morvane-eval: " + odd + ": " + refused},
        {{"--seed=3", "--protocol", "p50", odd}, 1, "", "morvane-eval: " + odd + ": " + refused},
        {{odd, "--seed", "3"}, 1, "", "morvane-eval: " + odd + ": " + refused},
        {{}, 2, "", "missing operand: the data file DATA.csv"},
        {{"a.csv", "b.csv"}, 2, "", "extra operand 'b.csv'"},
        {{"--seed=many", "a.csv"}, 2, "", "--seed needs a non-negative number, not 'many'"},
        {{"--subjects=3-1", "a.csv"},
         2,
         "",
         "--subjects wants FROM-TO, 1 <= FROM <= TO, not '3-1'"},
        {{"--tune=rate", "a.csv"}, 2, "", "--tune wants NAME=VALUE, not 'rate'"},
        {{"--plot"}, 2, "", "option '--plot' requires an argument"},
        {{"-q", "a.csv"}, 2, "", "invalid option -- 'q'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        Check(Start(MORVANE_EVAL_PATH, c.args), c, "morvane-eval");
    }
}

// /dev/full can be opened, but writes to it fail with ENOSPC. Buffered output may meet that error
// only when it is flushed, so a program that ignores the result of the flush would exit 0 here.
TEST_F(CommandLine, InformationThatCannotBeWrittenIsAnError)
{
    for (const char* program : {MORVANE_PATH, VELTRANA_PATH, MORVANE_EVAL_PATH}) {
        const std::string name = std::filesystem::path(program).filename();
        for (const char* option : {"--version", "--help"}) {
            SCOPED_TRACE(name + " " + option);
            const Outcome run = Start(program, {option}, "/dev/full");
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, name + ": write error: No space left on device\n");
        }
    }
}

// The options a text names: each "-x" or "--name" in it, up to a "=" or a blank.
std::set<std::string> OptionsIn(const std::string& text)
{
    // The first group wants a line start, blank, comma or quote before the dash, so a hyphen
    // inside a word is no option. "-h, --help" gives both names, and "--seed=N" gives "--seed".
    static const std::regex option(R"((^|[\s,"])(--?[a-z][a-z-]*))");
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
         it != std::sregex_iterator(); ++it) {
        found.insert((*it)[2]);
    }
    return found;
}

// The options of --help: those that begin its lines, in the column before the explanations.
std::set<std::string> HelpOptions(const std::string& help)
{
    std::set<std::string> found;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || line[start] != '-') {
            continue;
        }
        // Two blanks in a row end the option column, so options mentioned in the explanation are
        // not counted. Without such a gap find returns npos and the whole line is taken.
        const std::set<std::string> here = OptionsIn(line.substr(0, line.find("  ", start)));
        found.insert(here.begin(), here.end());
    }
    return found;
}

// The options the manual page's OPTIONS section explains: the tag line after each .TP.
std::set<std::string> ManualOptions(const std::string& page)
{
    std::set<std::string> found;
    std::ifstream in(page);
    bool inOptions = false;
    bool tag = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH", 0) == 0) {
            inOptions = line == ".SH OPTIONS";
            continue;
        }
        if (inOptions && tag) {
            // Manual pages write a minus as a backslash and a dash, which the pattern in OptionsIn
            // would not match. Each pass removes one backslash, so the loop ends.
            for (size_t at; (at = line.find("\\-")) != std::string::npos;) {
                line.replace(at, 2, "-");
            }
            const std::set<std::string> here = OptionsIn(line);
            found.insert(here.begin(), here.end());
        }
        // Set at the end of the pass, so that it holds for the line after .TP and for no later
        // one.
        tag = inOptions && line == ".TP";
    }
    return found;
}

} // namespace

// Every option --help prints is explained in the manual page, and the page explains no other.
TEST_F(CommandLine, ManualPagesExplainTheOptionsOfHelp)
{
    for (const char* program : {MORVANE_PATH, VELTRANA_PATH, MORVANE_EVAL_PATH}) {
        const std::string name = std::filesystem::path(program).filename();
        SCOPED_TRACE(name);
        const Outcome help = Start(program, {"--help"});
        ASSERT_EQ(help.status, 0);
        const std::set<std::string> helpOptions = HelpOptions(help.out);
        // Without this, two empty sets would compare equal and the test would pass having read
        // nothing.
        EXPECT_TRUE(helpOptions.count("--help") && helpOptions.count("--version")) << help.out;
        EXPECT_EQ(ManualOptions(std::string(MANUAL_DIR) + "/" + name + ".1"), helpOptions);
    }
}
