#pragma once
// The command line of orvek-authproxy.

#include "platform/CommandLine.h"
#include "tools/authproxy/ProxyAccounts.h"

#include <chrono>
#include <string>
#include <vector>

namespace orvek::authproxy {

struct ProxyArguments {
    int Port = 0;
    std::string Bind = "127.0.0.1";
    std::string AccountsFile;
    Behaviour Answering;
    // The longest a client may take to send its whole request line.
    std::chrono::seconds RequestLimit{10};
    bool Help = false;
    bool Version = false;
};

// Reads the arguments (without the program name); the port is defaultPort unless --port names
// one, the account runningAccount unless --account does. Throws cli::UsageError.
ProxyArguments ParseProxyArguments(const std::vector<std::string>& args, int defaultPort,
                                   const std::string& runningAccount);

std::string ProxyUsageText();

} // namespace orvek::authproxy
