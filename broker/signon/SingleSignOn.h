#pragma once
// The single sign-on state that the sign-on window shares with the proxy attempt, and the
// attempt itself.
//
// Contract of the proxy attempt, TryProxySignOn:
//  - The sign-on window's preparation calls it on the user-interface thread, with the broker
//    connecting (Connecting() true), when the set-up offers single sign-on, with the proxy
//    computers that the set-up names (SignOnSetup::ProxyServers), in order.
//  - It answers true when the user is signed on (the sign-on window is then not shown), false
//    when the sign-on window must follow.
//  - It raises nothing: every failure of a proxy is added, one text each, to ProxyErrorList(),
//    which exists while the call runs; the window shows the list after it returns. Other failures
//    it shows itself (unless the broker is quiet) and answers false.
//  - A mapping that the user confirmed is left with SetPendingMappingToken; the answer is then
//    false, and the sign-on window sends the token with "KQNT TOKEN" once the codes have been
//    accepted.
//  - Its windows (wait and mapping) are modal and owned by the application.

#include "platform/SecretText.h"

#include <string>
#include <string_view>
#include <vector>

namespace orvek {

class TRPCBroker;
class TextList;

// Asks the authentication proxies for a token and signs the user on with it. See above.
bool TryProxySignOn(TRPCBroker& broker, std::vector<std::string> proxyServers);

// The failures collected over all proxies tried; nullptr while no sign-on window holds one.
TextList* ProxyErrorList();

// Creates ProxyErrorList empty for its lifetime (the sign-on window holds one from its creation
// until it closes) and frees it afterwards; one held while another exists replaces it for its
// lifetime.
class ProxyErrorListHolder {
public:
    ProxyErrorListHolder();
    ~ProxyErrorListHolder();
    ProxyErrorListHolder(const ProxyErrorListHolder&) = delete;
    ProxyErrorListHolder& operator=(const ProxyErrorListHolder&) = delete;

private:
    TextList* list_;
    TextList* previous_;
};

// The token of a confirmed mapping, to be sent with "KQNT TOKEN" after the codes are accepted;
// empty when there is none. A secret: the text is wiped when it is replaced or cleared, and is
// never logged or shown.
const SecretText& PendingMappingToken();
void SetPendingMappingToken(std::string_view token);
void ClearPendingMappingToken();

} // namespace orvek
