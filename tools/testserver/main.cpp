// orvek-testserver: the stand-in central server as a program, for the demo and end-to-end runs.

#include "tools/testserver/ServerArguments.h"
#include "tools/testserver/TestServer.h"

#include <unistd.h>

#include <climits>
#include <csignal>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// The demo site below the prefix the program is installed in, found from where the program
// runs: the same relative path holds in the build tree, where the build puts a copy.
std::string DemoSite() {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return ORVEK_TESTSERVER_DEMO_SITE_FROM_BIN;
    std::string folder(self, static_cast<std::size_t>(n));
    folder.erase(folder.rfind('/') + 1);
    return folder + ORVEK_TESTSERVER_DEMO_SITE_FROM_BIN;
}

} // namespace

int main(int argc, char** argv) {
    using namespace orvek;
    using namespace orvek::testserver;
    try {
        const ServerArguments args =
            ParseServerArguments(std::vector<std::string>(argv + 1, argv + argc), DemoSite());
        if (args.Help) {
            std::cout << ServerUsageText();
            return 0;
        }
        if (args.Version) {
            std::cout << cli::VersionLine("orvek-testserver", ORVEK_VERSION);
            return 0;
        }
        // The session threads inherit the blocked signals; only sigwait below takes them.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);

        TestServer server(LoadSite(args.Site), args.Options);
        for (const auto& [procedure, fault] : args.Faults)
            server.InjectFault(procedure, ParseFault(fault));
        server.Start();
        if (!args.PortFile.empty()) {
            std::ofstream out(args.PortFile, std::ios::trunc);
            out << server.Port() << '\n';
        }
        int received = 0;
        sigwait(&signals, &received);
        server.Stop();
        return 0;
    } catch (const cli::UsageError& error) {
        std::cerr << "orvek-testserver: " << error.Message << "\n\n" << ServerUsageText();
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "orvek-testserver: " << error.what() << '\n';
        return 2;
    }
}
