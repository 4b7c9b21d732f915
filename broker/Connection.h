#pragma once
// The connecting half of the broker: the sign-on sequence run while a link is set up, the
// keep-alive interval from the server, the process-wide list of connected brokers that decides
// when a link may be closed, the start of the client agent, and bringing the application to the
// front before a sign-on window shows. TRPCBroker::SetConnected is defined here as well.

#include <string>
#include <vector>

namespace orvek {

class TRPCBroker;

// The client agent, started from the "BrokerDr" folder before every new link.
inline constexpr char kClientAgentProgram[] = "Pemlo.Exe";
// Show states of a started program.
enum TShowState { ssShowNormal = 1, ssShowNoActivate = 4 };

inline constexpr int kKeepAliveThreshold = 14;
inline constexpr int kKeepAliveFactorMs = 450;

// One entry of BrokerConnections: the key the broker was stored under (server ":" port) and the
// broker.
struct TBrokerConnection {
    std::string Key;
    TRPCBroker* Broker = nullptr;
};

// The list, sorted by key without regard to case; nullptr while no broker is entered.
const std::vector<TBrokerConnection>* BrokerConnections();
// Server ":" ListenerPort in decimal.
std::string ConnectionKey(const TRPCBroker& broker);

// Enters the broker under its current key; EBrokerError 20005 "store connection" when the list
// cannot be created.
void StoreConnection(TRPCBroker& broker);
// Takes the broker's entry out (found by the broker). True when another broker entered under the
// same key still uses the same link, which must then stay open. The list goes when it is empty.
bool RemoveConnection(TRPCBroker& broker);

// Signs the broker on over the link being set up (Connecting is set). The broker's procedure,
// parameters, clear flags, KernelLogIn and LogIn are kept aside and put back afterwards, also
// when a step fails. EBrokerError 20004 when the sign-on did not complete.
void PerformSignOn(TRPCBroker& broker);

// The user's details, then "HVN GET BROKER INFO": a first line above 14 sets the keep-alive
// interval to that number x 450 ms (at most what the timer takes). A broker error is shown in a
// message box and the sign-on goes on.
void LoadBrokerInfo(TRPCBroker& broker);

// The keep-alive interval for a server value, clamped to what the timer takes.
int KeepAliveIntervalFor(long long serverValue);

// The client agent's program for a "BrokerDr" value: the agent in that folder when the folder is
// absolute (a drive path or a path from "/"), else empty: an agent is never started from the
// current folder, where anyone could have put one.
std::string ClientAgentPath(const std::string& brokerDr);
// Starts the program as a new process without arguments and does not wait for it. Returns 0, or
// the system's error number.
int StartClientAgent(const std::string& programPath, TShowState showState);

// Restores and raises the application's main window (through the installed sign-on windows);
// true without windows.
bool BringApplicationToFront();

} // namespace orvek
