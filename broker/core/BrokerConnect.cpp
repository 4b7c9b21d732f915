// TRPCBroker::SetConnected: the connect that opens a link and signs on, and the disconnect that
// closes the link when no other broker uses it.

#include "broker/core/RPCBroker.h"

#include "broker/core/BrokerConnections.h"
#include "broker/core/ClientAgent.h"
#include "broker/core/SignOnSequence.h"
#include "broker/wire/BrokerError.h"
#include "broker/wire/Link.h"

namespace orvek {

void TRPCBroker::SetConnected(bool value) {
    lastErrorText_.clear();
    if (logIn_ || ownLogIn_)
        LogIn().SetFailureText(""); // an own login not made yet has none
    if (value == connected_ || loading_)
        return;
    if (!value) {
        connected_ = false;
        StopKeepAlive();
        if (!RemoveConnection(*this)) {
            CloseLink(linkSocket_);
            linkSocket_ = sock::kNoSocket;
        }
        return;
    }
    if (connecting_)
        return; // a sign-on step's call: it runs on the link being set up

    connecting_ = true;
    contextLinkLost_ = false;
    bool openedLink = false;
    bool stored = false;
    // A failed connect leaves nothing behind: the link it opened is closed (whatever failed),
    // its entry in BrokerConnections is taken out, and the broker is disconnected.
    const auto abandon = [&] {
        StopKeepAlive();
        if (stored)
            RemoveConnection(*this);
        if (openedLink)
            CloseLink(linkSocket_);
        linkSocket_ = sock::kNoSocket;
        connected_ = false;
        connecting_ = false;
        contextLinkLost_ = false;
    };
    try {
        if (linkSocket_ != sock::kNoSocket) {
            // Handed an open link (the temporary broker of CreateContext): no agent, no link, no
            // sign-on.
            StoreConnection(*this);
            stored = true;
            StartKeepAlive();
        } else {
            StartClientAgentFromRegistry();
            linkSocket_ = OpenLink(debugMode_, server_, listenerPort_, timeLimit_);
            openedLink = true;
            PerformSignOn(*this);
            StartKeepAlive();
            StoreConnection(*this);
            stored = true;
            CreateContext("");
            if (contextLinkLost_) {
                // The empty context lost the link and its error was kept quietly: the connect
                // ends disconnected, with that error's text.
                const std::string text = lastErrorText_;
                abandon();
                lastErrorText_ = text;
                return;
            }
        }
        connected_ = true;
        connecting_ = false;
    } catch (const EBrokerError& e) {
        abandon();
        RouteError(e);
    } catch (...) {
        abandon();
        throw;
    }
}

} // namespace orvek
