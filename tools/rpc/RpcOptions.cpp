/*
 * Turns the argument list of orvek-rpc into an RpcOptions, or throws a UsageError whose message
 * tells the user what is wrong. ParseArguments lets cli::Parse split the words into named options
 * and operands, then walks the options in the order given, because that order decides the order of
 * the parameters and which list an entry joins. What must be present is checked after the walk, so
 * --help and --version work on their own. UsageText is the help that main prints on request and
 * after a usage error.
 */
#include "tools/rpc/RpcOptions.h"

#include "platform/Text.h"

namespace orvek::rpc {

namespace {

// The longest remote procedure name the server takes.
constexpr std::size_t kLongestProcedure = 100;

// Characters as the name goes to the server: one byte each in its code page.
std::size_t Characters(const std::string& utf8) {
    // Counting the UTF-8 bytes instead would be too strict: "é" takes two bytes there but one in
    // the code page.
    return Utf8ToCp1252(utf8).size();
}

} // namespace

RpcOptions ParseArguments(const std::vector<std::string>& args) {
    // The flag tells whether the option takes a value. A name added here also needs a branch in
    // the loop below, which passes over a name it does not know without an error.
    const cli::Parsed parsed = cli::Parse(args, {{"server", true},
                                                 {"port", true},
                                                 {"context", true},
                                                 {"time-limit", true},
                                                 {"rpc-version", true},
                                                 {"division", true},
                                                 {"debug", false},
                                                 {"literal", true},
                                                 {"reference", true},
                                                 {"list", false},
                                                 {"entry", true}});
    RpcOptions options;
    options.Help = parsed.Help;
    options.Version = parsed.Version;
    bool haveServer = false;
    bool havePort = false;
    // A single-valued option given twice keeps its last value, while the parameter options add up
    // in Params.
    for (const auto& [name, value] : parsed.Options) {
        const std::string option = "--" + name;
        if (name == "server") {
            options.Server = value;
            if (options.Server.empty())
                throw UsageError{"--server needs a host name or address"};
            haveServer = true;
        } else if (name == "port") {
            options.Port = static_cast<int>(cli::Number(option, value, 1, 65535));
            havePort = true;
        } else if (name == "context") {
            // An empty name is kept: main tests whether the option was given, so it still goes to
            // CreateContext.
            options.Context = value;
        } else if (name == "time-limit") {
            options.TimeLimit = static_cast<int>(cli::Number(option, value, 0, 86400));
        } else if (name == "rpc-version") {
            options.RpcVersion = value;
        } else if (name == "division") {
            options.Division = value;
            if (options.Division->empty())
                throw UsageError{"--division needs a division number"};
        } else if (name == "debug") {
            options.Debug = true;
        } else if (name == "literal" || name == "reference") {
            RpcParam p;
            p.ParamKind = name == "literal" ? RpcParam::Kind::Literal : RpcParam::Kind::Reference;
            p.Value = value;
            options.Params.push_back(std::move(p));
        } else if (name == "list") {
            // The list starts empty and stays a parameter of its own even if no --entry follows.
            RpcParam p;
            p.ParamKind = RpcParam::Kind::List;
            options.Params.push_back(std::move(p));
        } else if (name == "entry") {
            // Entries join the last parameter, so "--list --literal A --entry 1=B" is refused: the
            // literal has closed the list.
            if (options.Params.empty() || options.Params.back().ParamKind != RpcParam::Kind::List)
                throw UsageError{"--entry must follow --list"};
            // The first equals sign divides, so "1=a=b" gives subscript "1" and value "a=b". "1="
            // gives an empty value, and "=a" is refused.
            const auto eq = value.find('=');
            if (eq == std::string::npos || eq == 0)
                throw UsageError{"--entry needs SUB=VALUE with a subscript, not '" + value + "'"};
            options.Params.back().Entries.emplace_back(value.substr(0, eq), value.substr(eq + 1));
        }
    }
    // Leaves before the checks for required arguments; errors met in the loop above have already
    // been thrown, even with --help.
    if (options.Help || options.Version)
        return options;
    if (parsed.Operands.size() > 1)
        throw UsageError{"only one PROCEDURE may be given; '" + parsed.Operands[1] +
                         "' is a second"};
    if (!haveServer)
        throw UsageError{"--server is missing"};
    if (!havePort)
        throw UsageError{"--port is missing"};
    if (parsed.Operands.empty() || parsed.Operands[0].empty())
        throw UsageError{"PROCEDURE is missing"};
    options.Procedure = parsed.Operands[0];
    // Exactly 100 characters pass and 101 are refused.
    if (const std::size_t n = Characters(options.Procedure); n > kLongestProcedure)
        throw UsageError{"PROCEDURE has " + std::to_string(n) + " characters; the most is " +
                         std::to_string(kLongestProcedure)};
    return options;
}

// The limit of 100 characters and the exit statuses are written out by hand here, so they must
// change together with kLongestProcedure and the constants in main.cpp.
std::string UsageText() {
    return "Usage: orvek-rpc --server HOST --port N [--context NAME] [--time-limit S]\n"
           "                 [--rpc-version V] [--division N] [--debug] [--] PROCEDURE [PARAMS]\n"
           "       orvek-rpc --help | --version\n"
           "\n"
           "Signs on to the server without a window, calls the remote procedure and prints its\n"
           "result lines. The time limit of a call is at least 30 seconds. A user who works in\n"
           "several divisions names the one to sign on to with --division N (its number).\n"
           "PARAMS, in order:\n"
           "  --literal TEXT      a literal parameter\n"
           "  --reference TEXT    a reference parameter\n"
           "  --list              starts a list parameter\n"
           "  --entry SUB=VALUE   adds an entry to the list started last\n"
           "\n"
           "An option's value may also follow it as --opt=value. PROCEDURE holds at most 100\n"
           "characters. The version V is that of the call of PROCEDURE; the sign-on's own calls\n"
           "keep theirs.\n"
           "\n"
           "When the server asks for codes, the access and verify codes are asked for on the\n"
           "terminal (not echoed); when standard input is not a terminal it must hold one line\n"
           "ACCESS;VERIFY. A server that signs the connection on by itself needs none.\n"
           "\n"
           "Exit status: 0 done, 1 the call failed (broker error), 2 usage error.\n";
}

} // namespace orvek::rpc
