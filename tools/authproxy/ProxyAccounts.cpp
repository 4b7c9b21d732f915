/*
 * Loads the accounts file into a table keyed by account name and builds the reply text for one
 * request from that table and the configured behaviour. Answer keeps no state and only reads what
 * it is given, so several threads can share one loaded table. A bad accounts file ends in an
 * exception, while a bad request or unknown account becomes a "-1^" reply.
 */
#include "tools/authproxy/ProxyAccounts.h"

#include "platform/Errors.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace orvek::authproxy {

std::map<std::string, Account> LoadAccounts(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw EFileError("cannot read the accounts file " + path);
    std::map<std::string, Account> accounts;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream fields(line);
        std::string name, status, token, extra;
        fields >> name;
        if (name.empty() || name.front() == '#')
            continue;
        fields >> status >> token >> extra;
        // A fourth field lands in extra, so "bob 0 t1 t2" is rejected just as "bob 0" is, whose
        // token stays empty.
        if (token.empty() || !extra.empty() || (status != "0" && status != "1"))
            throw EFileError(path + ", line " + std::to_string(number) +
                             ": expected ACCOUNT STATUS(0 or 1) TOKEN");
        // A repeated account name replaces the earlier entry, so the last line wins.
        accounts[name] = Account{status == "1" ? 1 : 0, token};
    }
    return accounts;
}

bool ValidRequest(const std::string& request) {
    const auto comma = request.rfind(',');
    if (comma == std::string::npos || comma == 0 || comma + 1 >= request.size())
        return false;
    // "^" separates the reply's fields, so it is refused along with blanks.
    for (std::size_t i = 0; i < comma; ++i)
        if (std::isspace(static_cast<unsigned char>(request[i])) || request[i] == '^')
            return false;
    const std::string port = request.substr(comma + 1);
    // At most five digits keep std::stoi from overflowing; 99999 passes here and fails the range
    // test below.
    if (port.size() > 5)
        return false;
    for (char c : port)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    const int value = std::stoi(port);
    return value >= 1 && value <= 65535;
}

std::string Answer(const std::map<std::string, Account>& accounts, const Behaviour& behaviour,
                   const std::string& request) {
    if (!ValidRequest(request))
        return "-1^The request is not of the form address,port.";
    if (behaviour.mode == Mode::Failure)
        return "-1^" + behaviour.failureText;
    const auto it = accounts.find(behaviour.account);
    if (it == accounts.end())
        return "-1^The account " + behaviour.account + " is not known to this proxy.";
    // Unmapped overrides the file's status only, so the account must still be listed.
    const int status = behaviour.mode == Mode::Unmapped ? 1 : it->second.status;
    return std::to_string(status) + "^^" + it->second.token + "^" + behaviour.account;
}

} // namespace orvek::authproxy
