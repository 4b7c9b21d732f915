#pragma once
// The command line of orvek-testserver.

#include "platform/CommandLine.h"
#include "tools/testserver/TestServer.h"

#include <string>
#include <utility>
#include <vector>

namespace orvek::testserver {

struct ServerArguments {
    ServerOptions Options;
    std::string Site;
    std::vector<std::pair<std::string, std::string>> Faults;
    std::string PortFile;
    bool Help = false;
    bool Version = false;
};

// Reads the arguments (without the program name); the site is defaultSite unless --site names
// one. Throws cli::UsageError.
ServerArguments ParseServerArguments(const std::vector<std::string>& args,
                                     const std::string& defaultSite);

std::string ServerUsageText();

} // namespace orvek::testserver
