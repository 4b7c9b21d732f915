#pragma once
// The client agent, a program of its own started from the "BrokerDr" folder before every new
// link. Nothing in the broker depends on it.

#include <string>

namespace orvek {

inline constexpr char kClientAgentProgram[] = "Pemlo.Exe";
// Show states of a started program.
enum TShowState { ssShowNormal = 1, ssShowNoActivate = 4 };

// The client agent's program for a "BrokerDr" value: the agent in that folder when the folder is
// absolute (a drive path or a path from "/"), else empty: an agent is never started from the
// current folder, where anyone could have put one.
std::string ClientAgentPath(const std::string& brokerDr);
// Starts the program as a new process without arguments and does not wait for it. Returns 0, or
// the system's error number.
int StartClientAgent(const std::string& programPath, TShowState showState);
// The agent of the machine's "BrokerDr" setting, when there is one; whether it started is not
// looked at.
void StartClientAgentFromRegistry();

} // namespace orvek
