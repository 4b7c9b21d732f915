#pragma once
// The client of one authentication proxy: the program on a named computer that knows the
// workstation user and issues sign-on tokens for a server. The proxy is reached through the proxy
// channel (platform/ProxyChannel.h): on 127.0.0.1 when the name is this computer's, else on the
// named computer, at the proxy port.

#include "platform/Errors.h"

#include <chrono>
#include <memory>
#include <string>

namespace orvek {

namespace proxy {
class ProxyCall;
}

// The error of the single sign-on; it carries only a message.
class EAuthProxyException : public Exception {
public:
    using Exception::Exception;
};

// The proxy object once connected: where it is reached and the call that a worker makes on it.
struct TProxyObject {
    std::string host; // "127.0.0.1" when created locally
    int port = 0;
    std::shared_ptr<proxy::ProxyCall> call;
};

class TAPi {
public:
    TAPi();
    ~TAPi();
    TAPi(const TAPi&) = delete;
    TAPi& operator=(const TAPi&) = delete;

    std::string ServerAddress;
    int Port = 0;

    const std::string& APServer() const { return apServer_; }
    // Drops a held proxy object first.
    void SetAPServer(const std::string& name);
    bool Connected() const { return connected_; }
    void SetConnected(bool value);
    // The proxy object, created from APServer when none is held.
    TProxyObject& GetProxy();
    // A new proxy object for the computer; EAuthProxyException "Could not launch or connect to
    // AuthProxy on Server <name>" when it cannot be created.
    TProxyObject CreateProxyObject(const std::string& computer);
    // The proxy's answer for ServerAddress + "," + Port, in its status form. Raises Exception
    // with the failure's message.
    std::string FetchProxyToken();

    // Cuts a request that waits in FetchProxyToken (from any thread).
    void Cut();
    // A backstop for a request that nobody cuts; the attempt gives a proxy ten seconds and
    // then cuts the request itself, so this is longer.
    std::chrono::milliseconds RequestLimit{20000};

private:
    std::string apServer_;
    bool connected_ = false;
    std::unique_ptr<TProxyObject> proxy_;
};

// True when the first n characters of the name equal this computer's name without regard to
// case, n being the length of this computer's name.
bool IsThisComputer(const std::string& name);
// This computer's name as the system reports it.
std::string ThisComputerName();

} // namespace orvek
