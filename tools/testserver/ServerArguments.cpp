/*
 * Turns the command line of the test server into a ServerArguments and holds the help text for the
 * same options. ParseServerArguments gives cli::Parse the known options, fills in defaults, then
 * lets the parsed options overwrite them one after another. It opens no file or socket: paths, the
 * address and the fault descriptions are passed on as text, and input it cannot use ends in a
 * cli::UsageError. A new option has to be added in three places: the list, the if chain and the
 * usage text.
 */
#include "tools/testserver/ServerArguments.h"

namespace orvek::testserver {

ServerArguments ParseServerArguments(const std::vector<std::string>& args,
                                     const std::string& defaultSite) {
    // The flag tells whether the option takes a value; quiet is the one here that does not. Help
    // and version come back as fields of the result, not through this list.
    const cli::Parsed parsed = cli::Parse(args, {{"port", true},
                                                 {"bind", true},
                                                 {"site", true},
                                                 {"out", true},
                                                 {"record", true},
                                                 {"fault", true},
                                                 {"port-file", true},
                                                 {"idle-limit", true},
                                                 {"quiet", false}});
    ServerArguments a;
    a.Help = parsed.Help;
    a.Version = parsed.Version;
    a.Site = defaultSite;
    // Defaults go in before the loop, so an option that is not given needs no handling.
    // BindAddress and IdleLimitMs get none here and keep what ServerOptions gives them.
    a.Options.Port = 9200;
    a.Options.LogToStderr = true;
    a.Options.KeepExchanges = false;
    if (!parsed.Operands.empty())
        throw cli::UsageError{"unexpected argument '" + parsed.Operands.front() + "'"};
    for (const auto& [name, value] : parsed.Options) {
        const std::string option = "--" + name;
        if (name == "port") {
            a.Options.Port = static_cast<int>(cli::Number(option, value, 0, 65535));
        } else if (name == "bind") {
            a.Options.BindAddress = value;
        } else if (name == "site") {
            a.Site = value;
        } else if (name == "out") {
            a.Options.OutputFolder = value;
        } else if (name == "record") {
            a.Options.RecordFile = value;
        } else if (name == "port-file") {
            a.PortFile = value;
        } else if (name == "idle-limit") {
            // Given in seconds, kept in milliseconds: 300 becomes 300000, and the top value 86400
            // becomes 86400000, which still fits an int.
            a.Options.IdleLimitMs = static_cast<int>(cli::Number(option, value, 0, 86400)) * 1000;
        } else if (name == "quiet") {
            a.Options.LogToStderr = false;
        } else if (name == "fault") {
            // Split at the first '=', so the fault itself may contain more of them: "ZRM
            // UPLOAD=delay:1500,times:1" gives "ZRM UPLOAD" and "delay:1500,times:1". An empty
            // procedure is refused, an empty fault is passed on.
            const auto eq = value.find('=');
            if (eq == std::string::npos || eq == 0)
                throw cli::UsageError{"--fault needs PROC=FAULT"};
            a.Faults.emplace_back(value.substr(0, eq), value.substr(eq + 1));
        }
    }
    return a;
}

std::string ServerUsageText() {
    return "Usage: orvek-testserver [options]\n"
           "       orvek-testserver --help | --version\n"
           "\n"
           "The stand-in central server, for tests, demos and rehearsals. It runs until SIGINT or\n"
           "SIGTERM. An option's value may also follow it as --opt=value.\n"
           "\n"
           "  --port N           port to listen on (default 9200; 0 lets the system pick)\n"
           "  --bind ADDRESS     address to listen on (default 127.0.0.1)\n"
           "  --site FILE        site file (default: the demo site)\n"
           "  --out DIR          folder for processed uploads (upload-NNN.txt, numbered after\n"
           "                     the files already there)\n"
           "  --record FILE      write every exchange to FILE (codes withheld)\n"
           "  --fault PROC=FAULT inject a fault into the calls of PROC (repeatable), e.g.\n"
           "                     'ZRM UPLOAD=delay:1500,times:1' or "
           "'#HANDSHAKE#=reply:(connection lost)'\n"
           "  --port-file FILE   write the port listened on to FILE once listening\n"
           "  --idle-limit S     when all 16 sessions are taken, the link idle longest gives way\n"
           "                     to a new connection once idle S seconds (default 300)\n"
           "  --quiet            no log lines on standard error\n"
           "  --help             this text\n"
           "  --version          the program's name and version\n"
           "\n"
           "Exit status: 0 stopped by a signal, 2 a bad option, site file, address or folder.\n";
}

} // namespace orvek::testserver
