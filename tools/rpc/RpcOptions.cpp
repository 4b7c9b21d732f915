#include "tools/rpc/RpcOptions.h"

#include <charconv>

namespace orvek::rpc {

namespace {

int ParseNumber(const std::string& option, const std::string& text, int low, int high) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < low || value > high)
        throw UsageError{option + " needs a number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + text + "'"};
    return value;
}

} // namespace

RpcOptions ParseArguments(const std::vector<std::string>& args) {
    RpcOptions options;
    bool haveServer = false;
    bool havePort = false;
    bool haveProcedure = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size())
                throw UsageError{arg + " needs a value"};
            return args[++i];
        };
        if (arg == "--help" || arg == "-h") {
            options.Help = true;
        } else if (arg == "--server") {
            options.Server = value();
            if (options.Server.empty())
                throw UsageError{"--server needs a host name or address"};
            haveServer = true;
        } else if (arg == "--port") {
            options.Port = ParseNumber(arg, value(), 1, 65535);
            havePort = true;
        } else if (arg == "--context") {
            options.Context = value();
        } else if (arg == "--time-limit") {
            options.TimeLimit = ParseNumber(arg, value(), 0, 86400);
        } else if (arg == "--rpc-version") {
            options.RpcVersion = value();
        } else if (arg == "--division") {
            options.Division = value();
            if (options.Division->empty())
                throw UsageError{"--division needs a division number"};
        } else if (arg == "--debug") {
            options.Debug = true;
        } else if (arg == "--literal" || arg == "--reference") {
            RpcParam p;
            p.ParamKind = arg == "--literal" ? RpcParam::Kind::Literal : RpcParam::Kind::Reference;
            p.Value = value();
            options.Params.push_back(std::move(p));
        } else if (arg == "--list") {
            RpcParam p;
            p.ParamKind = RpcParam::Kind::List;
            options.Params.push_back(std::move(p));
        } else if (arg == "--entry") {
            const std::string& entry = value();
            if (options.Params.empty() || options.Params.back().ParamKind != RpcParam::Kind::List)
                throw UsageError{"--entry must follow --list"};
            const auto eq = entry.find('=');
            if (eq == std::string::npos || eq == 0)
                throw UsageError{"--entry needs SUB=VALUE with a subscript, not '" + entry + "'"};
            options.Params.back().Entries.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError{"unknown option " + arg};
        } else if (!haveProcedure) {
            options.Procedure = arg;
            haveProcedure = true;
        } else {
            throw UsageError{"only one PROCEDURE may be given; '" + arg + "' is a second"};
        }
    }
    if (options.Help)
        return options;
    if (!haveServer)
        throw UsageError{"--server is missing"};
    if (!havePort)
        throw UsageError{"--port is missing"};
    if (!haveProcedure)
        throw UsageError{"PROCEDURE is missing"};
    return options;
}

std::string UsageText() {
    return "Usage: orvek-rpc --server HOST --port N [--context NAME] [--time-limit S]\n"
           "                 [--rpc-version V] [--division N] [--debug] PROCEDURE [PARAMS]\n"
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
           "The access and verify codes are asked for on the terminal (not echoed); when standard\n"
           "input is not a terminal it must hold one line ACCESS;VERIFY.\n"
           "\n"
           "Exit status: 0 done, 1 the call failed (broker error), 2 usage error.\n";
}

} // namespace orvek::rpc
