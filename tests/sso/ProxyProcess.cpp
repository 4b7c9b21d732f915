#include "tests/sso/ProxyProcess.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace orvek::test {

ProxyProcess::ProxyProcess(std::vector<std::string> options) {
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
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, logFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, ORVEK_AUTHPROXY, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << ORVEK_AUTHPROXY;
        return;
    }
    pid_ = pid;
    for (int i = 0; i < 200 && port_ == 0; ++i) {
        std::ifstream in(out);
        std::string line;
        if (std::getline(in, line) && line.rfind("listening on ", 0) == 0)
            port_ = std::stoi(line.substr(line.rfind(':') + 1));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::remove(out.c_str());
    if (port_ == 0)
        ADD_FAILURE() << "orvek-authproxy did not start: " << Log();
}

ProxyProcess::~ProxyProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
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
