/*
 * Obtains a sign-on token for a server from the authentication proxy on a named computer.
 * FetchProxyToken gets the proxy object through GetProxy, which creates it on first use and keeps
 * it until SetAPServer or SetConnected(false) drops it. connected_ and proxy_ change together.
 */
#include "broker/signon/AuthProxy.h"

#include "platform/ProxyChannel.h"
#include "platform/Text.h"

#include <climits>
#include <unistd.h>

namespace orvek {

namespace {
const char kCannotConnect[] = "Could not launch or connect to AuthProxy on Server ";
}

std::string ThisComputerName() {
    // The zeroed buffer, with one byte held back from the call, keeps the name terminated even if
    // it is cut short.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

bool IsThisComputer(const std::string& name) {
    const std::string self = ThisComputerName();
    if (name.size() < self.size())
        return false;
    // Comparing only the prefix lets "desk7.lan" count as this computer when its own name is
    // "DESK7".
    return SameText(name.substr(0, self.size()), self);
}

TAPi::TAPi() = default;
TAPi::~TAPi() = default;

void TAPi::SetAPServer(const std::string& name) {
    // Drops the object made for the old name, so that the next GetProxy makes one for the new.
    SetConnected(false);
    apServer_ = name;
}

void TAPi::SetConnected(bool value) {
    if (value && !connected_) {
        if (apServer_.empty())
            throw EAuthProxyException("TAPI.SetConnected - internal error - APServer is blank");
        GetProxy();
    } else if (!value && connected_) {
        proxy_.reset();
        connected_ = false;
    }
}

TProxyObject& TAPi::GetProxy() {
    if (!connected_) {
        proxy_ = std::make_unique<TProxyObject>(CreateProxyObject(apServer_));
        // Set only after creation succeeds, so a throw leaves the client unconnected and the next
        // call tries again.
        connected_ = true;
    }
    return *proxy_;
}

TProxyObject TAPi::CreateProxyObject(const std::string& computer) {
    if (computer.empty())
        throw EAuthProxyException(kCannotConnect + computer);
    TProxyObject object;
    object.host = IsThisComputer(computer) ? "127.0.0.1" : computer;
    object.port = proxy::ProxyPort();
    try {
        object.call = std::make_shared<proxy::ProxyCall>();
    } catch (const Exception&) {
        throw EAuthProxyException(kCannotConnect + computer);
    }
    return object;
}

void TAPi::Cut() {
    if (proxy_ && proxy_->call)
        proxy_->call->Cut();
}

std::string TAPi::FetchProxyToken() {
    // Server "srv" with port 4000 is sent as "srv,4000".
    const std::string address = ServerAddress + "," + std::to_string(Port);
    try {
        TProxyObject& object = GetProxy();
        try {
            // The channel speaks UTF-8; the program's texts are Windows-1252.
            return Utf8ToCp1252(
                object.call->Run(object.host, object.port, Cp1252ToUtf8(address), RequestLimit));
        } catch (const Exception&) {
            throw EAuthProxyException(kCannotConnect + apServer_);
        }
    } catch (const Exception& e) {
        // Rethrown as a plain Exception, so callers cannot catch EAuthProxyException here; only
        // the message survives.
        throw Exception(e.what());
    }
}

} // namespace orvek
