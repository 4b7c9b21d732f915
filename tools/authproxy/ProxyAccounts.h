#pragma once
// The stand-in authentication proxy's knowledge: which workstation accounts it has tokens for,
// and how it answers a request.

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace orvek::authproxy {

struct Account {
    int status = 0; // 0 mapped to a server user, 1 not mapped yet
    std::string token;
};

// The accounts file: one account a line, "ACCOUNT STATUS TOKEN" separated by blanks; blank lines
// and lines starting with "#" are skipped. Raises EFileError naming the file and line.
std::map<std::string, Account> LoadAccounts(const std::string& path);

enum class Mode { Normal, Unmapped, Failure, NeverAnswer };

struct Behaviour {
    std::string account; // the workstation account answered for
    Mode mode = Mode::Normal;
    std::string failureText;            // for Mode::Failure
    std::chrono::milliseconds delay{0}; // before each answer
};

// The reply line for a request line ("address,port"), in the status form
// "STATUS^^TOKEN^ACCOUNT"; a failure is "-1^" and why.
std::string Answer(const std::map<std::string, Account>& accounts, const Behaviour& behaviour,
                   const std::string& request);

// Parses "address,port": the address is not empty and holds no blank, the port is 1..65535.
bool ValidRequest(const std::string& request);

} // namespace orvek::authproxy
