// orvek-testserver: the stand-in central server as a program, for the demo and end-to-end runs.

#include "tools/testserver/TestServer.h"

#include <charconv>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

const char* kUsage =
    "usage: orvek-testserver [options]\n"
    "  --port N          port to listen on (default 9200; 0 lets the system pick)\n"
    "  --bind ADDRESS    address to listen on (default 127.0.0.1)\n"
    "  --site FILE       site file (default: the demo site)\n"
    "  --out DIR         folder for processed uploads\n"
    "  --record FILE     write every exchange to FILE (codes withheld)\n"
    "  --fault PROC=FAULT inject a fault into the calls of PROC (repeatable), e.g.\n"
    "                    'ZRM UPLOAD=delay:1500,times:1' or '#HANDSHAKE#=reply:(connection lost)'\n"
    "  --port-file FILE  write the port listened on to FILE once listening\n"
    "  --quiet           no log lines on standard error\n";

// A whole number from 0 to 65535, nothing else.
int PortNumber(const std::string& text) {
    int port = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, port);
    if (text.empty() || ec != std::errc() || ptr != end || port < 0 || port > 65535)
        throw std::invalid_argument("--port needs a whole number from 0 to 65535, not '" + text +
                                    "'");
    return port;
}

struct Arguments {
    orvek::testserver::ServerOptions options;
    std::string site = ORVEK_TESTSERVER_DEMO_SITE;
    std::vector<std::pair<std::string, std::string>> faults;
    std::string portFile;
};

Arguments Parse(int argc, char** argv) {
    Arguments a;
    a.options.Port = 9200;
    a.options.LogToStderr = true;
    a.options.KeepExchanges = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::invalid_argument(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--port")
            a.options.Port = PortNumber(value());
        else if (arg == "--bind")
            a.options.BindAddress = value();
        else if (arg == "--site")
            a.site = value();
        else if (arg == "--out")
            a.options.OutputFolder = value();
        else if (arg == "--record")
            a.options.RecordFile = value();
        else if (arg == "--port-file")
            a.portFile = value();
        else if (arg == "--quiet")
            a.options.LogToStderr = false;
        else if (arg == "--fault") {
            const std::string option = value();
            const auto eq = option.find('=');
            if (eq == std::string::npos || eq == 0)
                throw std::invalid_argument("--fault needs PROC=FAULT");
            a.faults.emplace_back(option.substr(0, eq), option.substr(eq + 1));
        } else if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else {
            throw std::invalid_argument("unknown option " + arg);
        }
    }
    return a;
}

} // namespace

int main(int argc, char** argv) {
    using namespace orvek::testserver;
    try {
        const Arguments args = Parse(argc, argv);
        // The session threads inherit the blocked signals; only sigwait below takes them.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);

        TestServer server(LoadSite(args.site), args.options);
        for (const auto& [procedure, fault] : args.faults)
            server.InjectFault(procedure, ParseFault(fault));
        server.Start();
        if (!args.portFile.empty()) {
            std::ofstream out(args.portFile, std::ios::trunc);
            out << server.Port() << '\n';
        }
        int received = 0;
        sigwait(&signals, &received);
        server.Stop();
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "orvek-testserver: " << error.what() << '\n' << kUsage;
        return 2;
    }
}
