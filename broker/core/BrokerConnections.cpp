#include "broker/core/BrokerConnections.h"

#include "broker/core/RPCBroker.h"
#include "broker/wire/BrokerError.h"
#include "platform/Context.h"
#include "platform/Text.h"

#include <algorithm>
#include <charconv>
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
    // Made once for each broker entered, so the text is put together in place.
    char port[16];
    const auto [end, ec] = std::to_chars(port, port + sizeof port, broker.ListenerPort());
    (void)ec;
    const std::string& server = broker.Server();
    std::string key;
    key.reserve(server.size() + 1 + static_cast<std::size_t>(end - port));
    key.append(server).append(1, ':').append(port, end);
    return key;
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
    const auto own = std::find_if(list.begin(), list.end(),
                                  [&](const TBrokerConnection& e) { return e.Broker == &broker; });
    // The key it was stored under, whatever the broker holds now.
    std::string key;
    if (own != list.end()) {
        key = std::move(own->Key);
        list.erase(own);
    } else {
        key = ConnectionKey(broker);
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
