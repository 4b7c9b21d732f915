// The command-line tools' option parser and the three tools' readings of it. The input is the
// arguments, separated by byte 0. Whatever they are, a command line is refused with a usage
// error and nothing else, or read so that writing it back in the other form ("--opt=value",
// "--" before the operands) reads the same; what each tool takes holds its bounds.

#include "platform/CommandLine.h"
#include "platform/Text.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tools/authproxy/ProxyArguments.h"
#include "tools/rpc/RpcOptions.h"
#include "tools/testserver/ServerArguments.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace cli = orvek::cli;
constexpr orvek::fuzz::Checker Check{"option parser"};

// Written looks the names up here too, so both parses and the rewriting share one table. "port" is
// also the beginning of "port-file", which lets the input tell a whole name from a prefix.
const std::vector<cli::OptionSpec> kSpecs = {
    {"port", true}, {"list", false}, {"entry", true}, {"quiet", false}, {"port-file", true}};

// Options keep their order and repeats. A value is joined with "=" even when empty: "port" with no
// text becomes "--port=", so the argument after it can't be taken as its value.
std::vector<std::string> Written(const cli::Parsed& p) {
    std::vector<std::string> args;
    for (const auto& o : p.Options) {
        bool takesValue = false;
        for (const auto& spec : kSpecs)
            takesValue = takesValue || (spec.Name == o.Name && spec.TakesValue);
        args.push_back("--" + o.Name + (takesValue ? "=" + o.Value : ""));
    }
    // Parsed holds help and version as plain flags without a position, so they can go after the
    // options, but must stay before "--".
    if (p.Help)
        args.emplace_back("--help");
    if (p.Version)
        args.emplace_back("--version");
    // Written even with no operands; an operand such as "--list" would otherwise read back as an
    // option.
    args.emplace_back("--");
    args.insert(args.end(), p.Operands.begin(), p.Operands.end());
    return args;
}

std::string Shown(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& a : args)
        text += "'" + a + "' ";
    return text;
}

// Order and repeats count. The sizes are compared first, which keeps the indexed loop inside both
// lists.
bool Same(const cli::Parsed& a, const cli::Parsed& b) {
    if (a.Options.size() != b.Options.size() || a.Operands != b.Operands || a.Help != b.Help ||
        a.Version != b.Version)
        return false;
    for (std::size_t i = 0; i < a.Options.size(); ++i)
        if (a.Options[i].Name != b.Options[i].Name || a.Options[i].Value != b.Options[i].Value)
            return false;
    return true;
}

// A usage error ends the check, provided it has a message. Any other exception is not caught here
// and stops the run.
void Parser(const std::vector<std::string>& args) {
    cli::Parsed parsed;
    try {
        parsed = cli::Parse(args, kSpecs);
    } catch (const cli::UsageError& e) {
        Check(!e.Message.empty(), "refused without a reason:", Shown(args));
        return;
    }
    const std::vector<std::string> again = Written(parsed);
    try {
        Check(Same(parsed, cli::Parse(again, kSpecs)),
              "the written form reads otherwise:", Shown(args) + "-> " + Shown(again));
    } catch (const cli::UsageError& e) {
        Check(false, "the written form is refused:", Shown(again) + "(" + e.Message + ")");
    }
}

// Each tool has its own try, so a refusal by one still lets the next read the same arguments.
void Tools(const std::vector<std::string>& args) {
    try {
        const orvek::rpc::RpcOptions o = orvek::rpc::ParseArguments(args);
        // Asking for help or the version excuses a line from naming a server and procedure.
        if (!o.Help && !o.Version) {
            Check(o.Port >= 1 && o.Port <= 65535 && !o.Server.empty() && !o.Procedure.empty(),
                  "orvek-rpc took an unusable line:", Shown(args));
            // Counted after conversion to the code page: an "é" is two bytes in UTF-8 but one
            // here.
            Check(orvek::Utf8ToCp1252(o.Procedure).size() <= 100,
                  "orvek-rpc took a procedure over 100 characters:", Shown(args));
        }
        for (const auto& p : o.Params)
            Check(p.ParamKind == orvek::rpc::RpcParam::Kind::List || p.Entries.empty(),
                  "orvek-rpc put entries on a parameter that is no list:", Shown(args));
    } catch (const cli::UsageError&) {
    }
    try {
        // Port 0 passes here and for the proxy, while orvek-rpc must have at least 1.
        const auto a = orvek::testserver::ParseServerArguments(args, "demo-site.ini");
        Check(a.Options.Port >= 0 && a.Options.Port <= 65535 && a.Options.IdleLimitMs >= 0,
              "orvek-testserver took a number out of its range:", Shown(args));
    } catch (const cli::UsageError&) {
    }
    try {
        const auto a = orvek::authproxy::ParseProxyArguments(args, 9300, "ann");
        Check(a.Port >= 0 && a.Port <= 65535 && a.RequestLimit.count() >= 1,
              "orvek-authproxy took a number out of its range:", Shown(args));
    } catch (const cli::UsageError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args;
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    // The last argument has no zero byte after it. "a", 0, "b" gives two arguments and a lone 0
    // gives two empty ones, but no input gives none.
    if (size > 0)
        args.push_back(current);
    if (args.size() > 64)
        return 0;
    Parser(args);
    Tools(args);
    return 0;
}
