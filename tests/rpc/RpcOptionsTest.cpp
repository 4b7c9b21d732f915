// orvek-rpc's command line: the parameters in the order given, the procedure, and each way the
// command line can be wrong.

#include "tools/rpc/RpcOptions.h"

#include "tests/support/CommandLineCases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvek {
namespace {

using Args = std::vector<std::string>;

// "server:port 'PROCEDURE'" and the parameters ("L:text", "R:text", "list[sub=value;...]").
std::string Show(const rpc::RpcOptions& o) {
    // The procedure stands in quotes so that an odd name such as '-P' shows its exact bounds in
    // the expected text.
    std::string out = o.Server + ":" + std::to_string(o.Port) + " '" + o.Procedure + "'";
    for (const auto& p : o.Params) {
        // A list shows its entries in the order it holds them, each closed by ";", so the entries
        // 0=KEY and 1=a=b give " list[0=KEY;1=a=b;]".
        if (p.ParamKind == rpc::RpcParam::Kind::List) {
            out += " list[";
            for (const auto& [sub, value] : p.Entries)
                out += sub + "=" + value + ";";
            out += "]";
        } else {
            out += (p.ParamKind == rpc::RpcParam::Kind::Literal ? " L:" : " R:") + p.Value;
        }
    }
    // Shown only when set, so the cases without --rpc-version also check that no version is filled
    // in for them.
    if (o.RpcVersion)
        out += " v" + *o.RpcVersion;
    return out;
}

// Each case pairs a command line with one text: what Show makes of the options, or "error: " and
// the message.
TEST(RpcOptions, ParametersInOrderAndEveryUsageError) {
    const Args base = {"--server", "orvek-server", "--port", "9200"};
    // Puts a valid server and port before the case's own arguments. The cases about a missing
    // server or port spell out their whole command line instead.
    const auto with = [&](Args more) {
        Args all = base;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // Exactly at the bound; the case that adds one more "P" is the first length refused.
    const std::string longest(100, 'P');
    // 50 letters of one byte and 50 of two make 150 bytes but 100 characters, so a count of bytes
    // would refuse this name.
    std::string accented(50, 'P');
    for (int i = 0; i < 50; ++i)
        accented += "\xc3\xa9";
    // An entry splits at its first "=" only: "1=a=b" is subscript "1" with value "a=b". After "--"
    // nothing is an option any more, which lets "-P" be the procedure.
    const std::vector<test::CommandLineCase> cases = {
        {with({"ZRM UPLOAD", "--list", "--entry", "0=KEY", "--entry=1=a=b"}),
         "orvek-server:9200 'ZRM UPLOAD' list[0=KEY;1=a=b;]"},
        {with({"--literal", "x", "P", "--reference=y", "--list", "--entry", "s=v"}),
         "orvek-server:9200 'P' L:x R:y list[s=v;]"},
        {{"--server=h", "--port=1", "--rpc-version=1.5", "--", "-P"}, "h:1 '-P' v1.5"},
        {with({longest}), "orvek-server:9200 '" + longest + "'"},
        {with({longest + "P"}), "error: PROCEDURE has 101 characters; the most is 100"},
        // Characters, not bytes: 100 letters, half of them of two bytes, are within the bound.
        {with({accented}), "orvek-server:9200 '" + accented + "'"},
        {with({"P", "--entry", "0=A"}), "error: --entry must follow --list"},
        {with({"P", "--list", "--entry", "=A"}),
         "error: --entry needs SUB=VALUE with a subscript, not '=A'"},
        {with({"P", "Q"}), "error: only one PROCEDURE may be given; 'Q' is a second"},
        {with({}), "error: PROCEDURE is missing"},
        {with({""}), "error: PROCEDURE is missing"},
        {{"--port", "9200", "P"}, "error: --server is missing"},
        {{"--server", "h", "P"}, "error: --port is missing"},
        {{"--server", "h", "--port", "0", "P"},
         "error: --port needs a whole number from 1 to 65535, not '0'"},
        {with({"P", "--time-limit", "x"}),
         "error: --time-limit needs a whole number from 0 to 86400, not 'x'"},
        {with({"P", "--division="}), "error: --division needs a division number"},
        {with({"P", "--access", "A"}), "error: unknown option --access"},
        {with({"P", "--literal"}), "error: --literal needs a value"},
    };
    test::ExpectReadings(cases, [](const Args& args) { return Show(rpc::ParseArguments(args)); });
}

// Neither command line has a server, a port or a procedure, each of which is an error when missing
// from an ordinary call.
TEST(RpcOptions, HelpAndVersionNeedNothingElse) {
    EXPECT_TRUE(rpc::ParseArguments({"--help"}).Help);
    EXPECT_TRUE(rpc::ParseArguments({"--version"}).Version);
}

} // namespace
} // namespace orvek
