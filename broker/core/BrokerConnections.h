#pragma once
// The process-wide list of connected brokers, which decides when a link may be closed: a link
// stays open while another broker entered under the same server and port still uses it.

#include <string>
#include <vector>

namespace orvek {

class TRPCBroker;

// One entry: the key the broker was stored under (server ":" port) and the broker.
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

} // namespace orvek
