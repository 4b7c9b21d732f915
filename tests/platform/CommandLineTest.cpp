// The command-line tools' one option parser: both forms of a value, "--", the order of options
// and operands, --help and --version, and each way a command line can be wrong.

#include "platform/CommandLine.h"

#include "tests/support/CommandLineCases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvek {
namespace {

using Args = std::vector<std::string>;

// port and entry take a value, list and quiet do not; the cases need both kinds to reach "needs a
// value" and "takes no value".
const std::vector<cli::OptionSpec> kSpecs = {
    {"port", true}, {"list", false}, {"entry", true}, {"quiet", false}};

// "name=value " for each option in order, then "|" and the operands.
std::string Show(const cli::Parsed& p) {
    // The space after each option stands before the bar: one option gives "port=9200 |", none
    // gives "|". A switch shows an empty value, as in "list= |".
    std::string out;
    for (const auto& o : p.Options)
        out += o.Name + "=" + o.Value + " ";
    out += "|";
    for (const auto& operand : p.Operands)
        out += " " + operand;
    if (p.Help)
        out += " (help)";
    if (p.Version)
        out += " (version)";
    return out;
}

TEST(CommandLine, ReadsEachFormInOrderAndSaysWhatIsWrong) {
    // The argument after --port is its value even when it starts with a dash, as in "-1". The
    // first '=' ends the name, so "--entry=a=b" gives a=b. After "--" everything is an operand,
    // even "--port".
    const std::vector<test::CommandLineCase> cases = {
        {{"--port", "9200"}, "port=9200 |"},
        {{"--port=9200"}, "port=9200 |"},
        {{"--port="}, "port= |"},
        {{"--port", "-1"}, "port=-1 |"},
        {{"--entry=a=b"}, "entry=a=b |"},
        {{"PROC", "--list", "--entry", "0=A", "--list", "--entry=1=B"},
         "list= entry=0=A list= entry=1=B | PROC"},
        {{"--quiet", "ONE", "TWO"}, "quiet= | ONE TWO"},
        {{"--", "--port", "-x"}, "| --port -x"},
        {{"--list", "--", "-"}, "list= | -"},
        {{"--help"}, "| (help)"},
        {{"-h"}, "| (help)"},
        {{"--version", "--port", "1"}, "port=1 | (version)"},
        {{"--port"}, "error: --port needs a value"},
        {{"--quiet=yes"}, "error: --quiet takes no value"},
        {{"--help=me"}, "error: --help takes no value"},
        {{"--nonsense"}, "error: unknown option --nonsense"},
        {{"--nonsense=1"}, "error: unknown option --nonsense"},
        {{"-x"}, "error: unknown option -x"},
    };
    test::ExpectReadings(cases, [](const Args& args) { return Show(cli::Parse(args, kSpecs)); });
}

TEST(CommandLine, ANumberIsWholeAndWithinItsRange) {
    EXPECT_EQ(cli::Number("--port", "0", 0, 65535), 0);
    EXPECT_EQ(cli::Number("--port", "65535", 0, 65535), 65535);
    // 65536 is one past the upper bound. The twenty nines exceed 64 bits, so they must be refused
    // and not wrapped into the range.
    for (const char* bad :
         {"", " 1", "1 ", "+1", "-1", "65536", "1e3", "0x10", "99999999999999999999"}) {
        try {
            cli::Number("--port", bad, 0, 65535);
            // Reached when Number returns instead of throwing. ADD_FAILURE does not leave the
            // test, so the remaining inputs are still tried.
            ADD_FAILURE() << "'" << bad << "' was taken";
        } catch (const cli::UsageError& e) {
            EXPECT_EQ(e.Message, "--port needs a whole number from 0 to 65535, not '" +
                                     std::string(bad) + "'");
        }
    }
}

} // namespace
} // namespace orvek
