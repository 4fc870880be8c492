// The command-line parser's conventions where the programs cannot show them all: bundled
// short options, short values attached or apart, operands among options and after "--".
#include <bkit/OptionParser.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The values 0 to 3 are the ids that appear in the expected texts below.
enum { kAll, kBrief, kColumns, kName };

// What a command line comes to: each option as "id=value" (or "id"), then "| operands", or
// "error: ..." at the first error.
std::string Parse(std::vector<const char*> args)
{
    // The parser expects argv, whose first entry is the program's name. args is a copy, so the
    // caller's list stays as it was.
    args.insert(args.begin(), "prog");
    bkit::OptionParser parser(static_cast<int>(args.size()), args.data(),
                              {{"all", 'a', false, kAll},
                               {"brief", 'b', false, kBrief},
                               {"columns", 'c', true, kColumns},
                               {"name", 0, true, kName}});
    std::string text;
    // Operands may stand between options, so they are read only after Next() has reached the end.
    for (int id; (id = parser.Next()) != bkit::OptionParser::kEnd;) {
        if (id == bkit::OptionParser::kError) {
            // Drops the options collected so far: "-abx" gives just the error, although a and b
            // were valid.
            return "error: " + parser.Error();
        }
        // A null value means none was given, while an empty one still prints its sign: "--all"
        // gives "0(--all)" and "--name=" gives "3=(--name)".
        text += std::to_string(id) + (parser.Value() ? std::string("=") + parser.Value() : "") +
                "(" + parser.Spelling() + ") ";
    }
    text += "|";
    for (const std::string& operand : parser.Operands()) {
        text += " " + operand;
    }
    return text;
}

TEST(OptionParser, FollowsTheGnuConventions)
{
    // In "-bc7" the rest after c is its value. "--al" is completed to the full spelling, "--name"
    // takes even "--all" as its value, and a lone "-" is an operand.
    const struct {
        std::vector<const char*> args;
        const char* parsed;
    } cases[] = {
        {{}, "|"},
        {{"-ab"}, "0(-a) 1(-b) |"},
        {{"-bc7", "x"}, "1(-b) 2=7(-c) | x"},
        {{"-c", "7"}, "2=7(-c) |"},
        {{"--columns=7", "--columns", "8"}, "2=7(--columns) 2=8(--columns) |"},
        {{"--col=7"}, "2=7(--columns) |"},
        {{"--name="}, "3=(--name) |"},
        {{"x", "--all", "y"}, "0(--all) | x y"},
        {{"--all", "--", "--brief", "-a"}, "0(--all) | --brief -a"},
        {{"-", "--all"}, "0(--all) | -"},
        {{"--name", "--all"}, "3=--all(--name) |"},
        {{"-abx"}, "error: invalid option -- 'x'"},
        {{"-c"}, "error: option requires an argument -- 'c'"},
        {{"--columns"}, "error: option '--columns' requires an argument"},
        {{"--all=yes"}, "error: option '--all' doesn't allow an argument"},
        {{"--al"}, "0(--all) |"},
        {{"--nothing"}, "error: unrecognized option '--nothing'"},
        {{"--nothing=1"}, "error: unrecognized option '--nothing=1'"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const char* a : c.args) {
            line += std::string(a) + " ";
        }
        SCOPED_TRACE(line);
        EXPECT_EQ(Parse(c.args), c.parsed);
    }
}

} // namespace
