#include "tests/sso/ProxyProcess.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <pwd.h>
#include <unistd.h>

namespace orvek::test {

ProxyProcess::ProxyProcess(std::vector<std::string> options) {
    // The process id keeps test programs running at once apart, the counter the proxies within one
    // of them.
    static int counter = 0;
    const std::string base =
        "/tmp/orvek-authproxy-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    const std::string out = base + ".out";
    logFile_ = base + ".log";
    bool hasPort = false;
    for (const auto& o : options)
        hasPort = hasPort || o == "--port";
    if (!hasPort)
        options.insert(options.begin(), {"--port", "0"});

    std::vector<std::string> args{ORVEK_AUTHPROXY};
    args.insert(args.end(), options.begin(), options.end());
    ProgramIo io;
    io.outputFile = out;
    io.errorFile = logFile_;
    program_ = std::make_unique<Program>(args, io);
    if (!program_->Started()) {
        ADD_FAILURE() << "cannot start " << ORVEK_AUTHPROXY;
        return;
    }
    WaitUntil(
        [&] {
            std::ifstream in(out);
            std::string line;
            // A line ending in ":4711" gives port 4711; until the line is there, port_ stays 0 and
            // the wait goes on.
            if (std::getline(in, line) && line.rfind("listening on ", 0) == 0)
                port_ = std::stoi(line.substr(line.rfind(':') + 1));
            return port_ != 0;
        },
        2000);
    std::remove(out.c_str());
    if (port_ == 0)
        ADD_FAILURE() << "orvek-authproxy did not start: " << Log();
}

ProxyProcess::~ProxyProcess() {
    // The program is stopped before its log is removed, so it is no longer writing there.
    program_.reset();
    std::remove(logFile_.c_str());
}

std::string ProxyProcess::Log() const {
    return ReadFile(logFile_);
}

std::string ThisAccount() {
    if (const passwd* pw = ::getpwuid(::geteuid()))
        return pw->pw_name;
    return std::to_string(::geteuid());
}

std::string WriteAccounts(const std::string& folder, int status, const std::string& token) {
    const std::string path = folder + "/accounts.txt";
    std::ofstream(path) << "# account status token\n"
                        << ThisAccount() << " " << status << " " << token << "\n";
    return path;
}

} // namespace orvek::test
