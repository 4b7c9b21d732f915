#pragma once
// The command line of orvek-rpc:
//   orvek-rpc --server HOST --port N [--context NAME] [--time-limit S] [--rpc-version V]
//             [--division N] [--debug] [--] PROCEDURE [PARAMS]
// PARAMS, in order: --literal TEXT, --reference TEXT, --list (starts a list parameter) and
// --entry SUB=VALUE (adds to the list started last). Codes are never taken from here.

#include "platform/CommandLine.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvek::rpc {

struct RpcParam {
    enum class Kind { Literal, Reference, List };
    Kind ParamKind = Kind::Literal;
    std::string Value;
    std::vector<std::pair<std::string, std::string>> Entries;
};

struct RpcOptions {
    std::string Server;
    int Port = 0;
    std::optional<std::string> Context;
    std::optional<int> TimeLimit;
    std::optional<std::string> RpcVersion;
    // The division to sign on to when the user has several.
    std::optional<std::string> Division;
    bool Debug = false;
    bool Help = false;
    bool Version = false;
    std::string Procedure;
    std::vector<RpcParam> Params;
};

// Raised for a command line that cannot be used; the message says why.
using UsageError = cli::UsageError;

// Reads the arguments (without the program name). Throws UsageError.
RpcOptions ParseArguments(const std::vector<std::string>& args);

std::string UsageText();

} // namespace orvek::rpc
