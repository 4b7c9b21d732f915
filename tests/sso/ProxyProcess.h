#pragma once
// The stand-in authentication proxy as a program for a test: started with its options, its port
// read from its first line, stopped with SIGTERM when the object goes.

#include "tests/support/Programs.h"

#include <memory>
#include <string>
#include <vector>

namespace orvek::test {

class ProxyProcess {
public:
    // Starts orvek-authproxy with the options (a --port and --bind of the caller's, or port 0 on
    // 127.0.0.1) and waits until it listens. Fails the test when it does not start.
    explicit ProxyProcess(std::vector<std::string> options);
    ~ProxyProcess();
    ProxyProcess(const ProxyProcess&) = delete;
    ProxyProcess& operator=(const ProxyProcess&) = delete;

    int Port() const { return port_; }
    // What it wrote to standard error so far.
    std::string Log() const;

private:
    std::unique_ptr<Program> program_;
    int port_ = 0;
    std::string logFile_;
};

// An accounts file holding one line for the account this test runs as.
std::string WriteAccounts(const std::string& folder, int status, const std::string& token);
// The account the test runs as.
std::string ThisAccount();

} // namespace orvek::test
