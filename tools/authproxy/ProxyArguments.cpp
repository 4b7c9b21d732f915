/*
 * Turns the command line into one ProxyArguments value and holds the matching usage text. Defaults
 * are filled in first and each option then overwrites its own field, so the order of different
 * options does not matter. Nothing is opened or looked up here: the accounts file, the bind
 * address and the account name are only stored, and errors in them show up later in the program.
 */
#include "tools/authproxy/ProxyArguments.h"

namespace orvek::authproxy {

ProxyArguments ParseProxyArguments(const std::vector<std::string>& args, int defaultPort,
                                   const std::string& runningAccount) {
    // The flag beside each name says whether the option takes a value; the names must match the
    // branches in the loop below, since an option listed here without a branch would be accepted
    // and have no effect.
    const cli::Parsed parsed = cli::Parse(args, {{"port", true},
                                                 {"bind", true},
                                                 {"accounts", true},
                                                 {"account", true},
                                                 {"delay", true},
                                                 {"request-limit", true},
                                                 {"unmapped", false},
                                                 {"fail", true},
                                                 {"never-answer", false}});
    ProxyArguments a;
    // Help and Version are only recorded, and the checks below still run, so a stray operand next
    // to --help is a usage error.
    a.Help = parsed.Help;
    a.Version = parsed.Version;
    a.Port = defaultPort;
    a.Answering.account = runningAccount;
    if (!parsed.Operands.empty())
        throw cli::UsageError{"unexpected argument '" + parsed.Operands.front() + "'"};
    // Counts the options that pick a mode, because each overwrites Answering.mode and the last one
    // would otherwise win unnoticed.
    int modes = 0;
    for (const auto& [name, value] : parsed.Options) {
        const std::string option = "--" + name;
        if (name == "port") {
            // Port 0 is allowed and lets the system choose a free port when the listener is bound.
            a.Port = static_cast<int>(cli::Number(option, value, 0, 65535));
        } else if (name == "bind") {
            a.Bind = value;
        } else if (name == "accounts") {
            a.AccountsFile = value;
        } else if (name == "account") {
            a.Answering.account = value;
        } else if (name == "delay") {
            // Given in seconds but held in milliseconds, so 2 becomes 2000; the upper limit of
            // 3600 gives 3600000, which still fits the int timeout of poll.
            a.Answering.delay = std::chrono::seconds(cli::Number(option, value, 0, 3600));
        } else if (name == "request-limit") {
            // The lower limit is 1 because a limit of 0 would be over before the first read, and
            // every request would be dropped.
            a.RequestLimit = std::chrono::seconds(cli::Number(option, value, 1, 3600));
        } else if (name == "unmapped") {
            a.Answering.mode = Mode::Unmapped;
            ++modes;
        } else if (name == "fail") {
            a.Answering.failureText = value;
            a.Answering.mode = Mode::Failure;
            ++modes;
        } else if (name == "never-answer") {
            a.Answering.mode = Mode::NeverAnswer;
            ++modes;
        }
    }
    // "--unmapped --fail x" counts two modes and is refused; with none given, the mode stays
    // Normal.
    if (modes > 1)
        throw cli::UsageError{"--unmapped, --fail and --never-answer exclude each other"};
    return a;
}

// Defaults and ranges are written out by hand here, so a change to the parser or to ProxyArguments
// needs the same change in this text.
std::string ProxyUsageText() {
    return "Usage: orvek-authproxy [--port N] [--bind ADDRESS] [--accounts FILE] [--account NAME]\n"
           "                       [--delay SECONDS] [--request-limit SECONDS]\n"
           "                       [--unmapped | --fail TEXT | --never-answer]\n"
           "       orvek-authproxy --help | --version\n"
           "\n"
           "A stand-in authentication proxy. Each connection sends one line \"address,port\" and\n"
           "gets one line \"STATUS^^TOKEN^ACCOUNT\" back (status 0: mapped, 1: not mapped yet,\n"
           "-1: a failure and why). It runs until SIGINT or SIGTERM. An option's value may also\n"
           "follow it as --opt=value.\n"
           "\n"
           "Options:\n"
           "  --port N                port to listen on (default $ORVEK_AUTHPROXY_PORT or 9300;\n"
           "                          0: any)\n"
           "  --bind ADDRESS          address to listen on (default 127.0.0.1)\n"
           "  --accounts FILE         lines \"ACCOUNT STATUS TOKEN\" (status 0 or 1)\n"
           "  --account NAME          the workstation account answered for (default: the one it\n"
           "                          runs as)\n"
           "  --delay SECONDS         answer this late\n"
           "  --request-limit SECONDS the longest a client may take to send its whole request\n"
           "                          (default 10)\n"
           "  --unmapped              answer status 1 (no mapping yet) with the account's token\n"
           "  --fail TEXT             answer the failure \"-1^TEXT\"\n"
           "  --never-answer          read the request and never answer\n"
           "  --help                  this text\n"
           "  --version               the program's name and version\n"
           "\n"
           "Exit status: 0 stopped by a signal, 1 it cannot listen, 2 a bad option or accounts\n"
           "file.\n";
}

} // namespace orvek::authproxy
