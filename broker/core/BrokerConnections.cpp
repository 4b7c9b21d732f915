#include "broker/core/BrokerConnections.h"

#include "broker/core/RPCBroker.h"
#include "broker/wire/BrokerError.h"
#include "platform/Context.h"
#include "platform/Text.h"

#include <algorithm>
#include <memory>
#include <new>

namespace orvek {

namespace {

// The connections' part of the context: the list exists while a connection is stored.
struct Connections {
    std::unique_ptr<std::vector<TBrokerConnection>> list;
};

std::unique_ptr<std::vector<TBrokerConnection>>& List() {
    return CurrentContext().Part<Connections>().list;
}

} // namespace

const std::vector<TBrokerConnection>* BrokerConnections() {
    return List().get();
}

std::string ConnectionKey(const TRPCBroker& broker) {
    return broker.Server() + ":" + std::to_string(broker.ListenerPort());
}

void StoreConnection(TRPCBroker& broker) {
    auto& connections = List();
    if (!connections) {
        try {
            connections = std::make_unique<std::vector<TBrokerConnection>>();
        } catch (const std::bad_alloc&) {
            RaiseBrokerError("store connection", kErrConnectionsList);
        }
    }
    std::string key = ConnectionKey(broker);
    // Sorted without regard to case; an equal key goes after those already entered.
    const auto at = std::upper_bound(
        connections->begin(), connections->end(), key,
        [](const std::string& k, const TBrokerConnection& e) { return CompareText(k, e.Key) < 0; });
    connections->insert(at, TBrokerConnection{std::move(key), &broker});
}

bool RemoveConnection(TRPCBroker& broker) {
    auto& connections = List();
    if (!connections)
        return false;
    auto& list = *connections;
    std::string key = ConnectionKey(broker);
    const auto own = std::find_if(list.begin(), list.end(),
                                  [&](const TBrokerConnection& e) { return e.Broker == &broker; });
    if (own != list.end()) {
        key = own->Key; // the key it was stored under, whatever the broker holds now
        list.erase(own);
    }
    // Another broker under the same key keeps the link open only when it is the same link: two
    // brokers that opened links of their own each close theirs.
    const bool stillUsed = std::any_of(list.begin(), list.end(), [&](const TBrokerConnection& e) {
        return SameText(e.Key, key) && e.Broker->LinkSocket() == broker.LinkSocket();
    });
    if (list.empty())
        connections.reset();
    return stillUsed;
}

} // namespace orvek
