#include "broker/wire/Link.h"

#include "broker/wire/BrokerError.h"
#include "broker/wire/Exchange.h"
#include "broker/wire/Request.h"
#include "broker/wire/TransportState.h"
#include "platform/Ui.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace orvek {

namespace {

constexpr int kListenBacklog = 1;

void ResetAndClose(sock::TSocket& socket) {
    if (socket == sock::kNoSocket)
        return;
    sock::SetLinger(socket, true, 0);
    sock::CloseSocket(socket);
}

// What a ConnectToServer has taken so far: sockets, a start of the socket layer and a hold on
// the blocking hook. Released again when it fails; the link keeps the layer and the hook.
class OpenedForConnect {
public:
    OpenedForConnect() = default;
    ~OpenedForConnect() {
        ResetAndClose(outgoing);
        ResetAndClose(listening);
        ResetAndClose(accepted);
        if (holdsHook_)
            Transport().ReleaseHook();
        if (started_)
            sock::Cleanup();
    }
    OpenedForConnect(const OpenedForConnect&) = delete;
    OpenedForConnect& operator=(const OpenedForConnect&) = delete;

    void StartLayer() {
        if (sock::Startup() != 0)
            RaiseBrokerError("WSAStartup", 0);
        started_ = true;
    }
    void HoldHook() {
        if (Transport().HoldHook() != 0)
            RaiseBrokerError("WSASetBlockingHook", 0);
        holdsHook_ = true;
    }
    // The link is up: it keeps the layer and the hook.
    void HandOverTo(sock::TSocket link) {
        Transport().LinkOpened(link, holdsHook_);
        started_ = false;
        holdsHook_ = false;
    }

    sock::TSocket outgoing = sock::kNoSocket;
    sock::TSocket listening = sock::kNoSocket;
    sock::TSocket accepted = sock::kNoSocket;

private:
    bool started_ = false;
    bool holdsHook_ = false;
};

// The server's addresses: a dotted address as it stands, else those of the name's host entry.
// Empty when the text yields no usable address.
std::vector<std::uint32_t> ResolveServer(const std::string& server) {
    if (const auto ip = sock::ParseDottedAddress(server))
        return {*ip};
    // Other numeric spellings ("127.1", "0x7f.1", "010.0.0.1") would be read differently by
    // different parsers; they are not taken as names either.
    in_addr probe{};
    if (::inet_aton(server.c_str(), &probe) != 0)
        return {};
    sock::HostEntry entry;
    if (sock::GetHostByName(server, entry) != 0)
        return {};
    return entry.Addresses;
}

// The connect and the call-back must each come within the time limit; none applies in debug
// mode.
std::optional<sock::Clock::time_point> WaitDeadline(bool debugMode) {
    if (debugMode)
        return std::nullopt;
    return Transport().DeadlineFromNow();
}

} // namespace

std::string BuildHandshake(std::string_view address, int port, std::string_view hostName) {
    std::string text = "TCPconnect^";
    text += address;
    text += '^';
    text += std::to_string(port);
    text += '^';
    text += hostName;
    text += '^';
    return LengthPrefixed(BytePrefixed(kClientVersion) + LengthPrefixed(text, 5), 5);
}

std::string GoodbyeMessage() {
    return LengthPrefixed(LengthPrefixed("#BYE#", 5), 5);
}

sock::TSocket OpenLink(bool debugMode, const std::string& server, int listenerPort, int timeLimit) {
    TransportState& state = Transport();
    state.ForgetInterruptedCall();
    state.SetCallTimeLimit(timeLimit);
    sock::TSocket link = sock::kNoSocket;
    ConnectToServer(debugMode, server, listenerPort, link);
    return link;
}

void CloseLink(sock::TSocket socket) {
    Transport().ForgetInterruptedCall();
    try {
        DisconnectFromServer(socket);
    } catch (const EBrokerError&) {
        // The link is closed and released all the same.
    }
}

int ConnectToServer(bool debugMode, const std::string& server, int port, sock::TSocket& socket) {
    ui::BusyCursor busy;
    OpenedForConnect opened;

    opened.StartLayer();
    if (!debugMode)
        opened.HoldHook();

    std::string hostName;
    if (sock::GetHostName(hostName) != 0)
        RaiseBrokerError("gethostname (local)", 0);
    // The host entry's official name is announced; without an entry, the plain name.
    sock::HostEntry own;
    if (sock::GetHostByName(hostName, own) == 0)
        hostName = own.OfficialName;

    const std::vector<std::uint32_t> serverAddresses = ResolveServer(server);
    opened.outgoing = sock::OpenSocket();
    if (opened.outgoing == sock::kNoSocket)
        RaiseBrokerError("socket", 0);
    // No usable address (or port) must not connect anywhere: 0.0.0.0 would reach this machine.
    if (serverAddresses.empty() || port < 1 || port > 65535) {
        sock::SetLastError(sock::kWsaEADDRNOTAVAIL);
        RaiseBrokerError("connect", 0);
    }
    const sock::Address to{serverAddresses.front(), static_cast<std::uint16_t>(port)};
    // A server whose listen queue is full never answers: the wait is bounded by the limit.
    if (sock::Connect(opened.outgoing, to, WaitDeadline(debugMode)) != 0)
        RaiseBrokerError("connect", 0);

    sock::Address local;
    if (sock::GetSockName(opened.outgoing, &local) != 0)
        RaiseBrokerError("getsockname", 0);
    opened.listening = sock::OpenSocket();
    if (opened.listening == sock::kNoSocket)
        RaiseBrokerError("socket (listening)", 0);
    if (sock::Bind(opened.listening, sock::Address{local.Ip, 0}) != 0)
        RaiseBrokerError("bind", 0);
    sock::Address listeningAt;
    if (sock::GetSockName(opened.listening, &listeningAt) != 0)
        RaiseBrokerError("getsockname", 0);
    if (sock::Listen(opened.listening, kListenBacklog) != 0)
        RaiseBrokerError("listen", 0);

    // The address announced is the one the listener is bound to: the own name's entry may
    // resolve elsewhere (127.0.1.1 on many machines), where nothing listens.
    const std::string address = sock::FormatDottedAddress(local.Ip);
    const std::string handshake = BuildHandshake(address, listeningAt.Port, hostName);

    if (debugMode) {
        busy.Restore();
        ui::MessageBox("Start M job D EN^HVNTCP\r\nAddr = " + address +
                       "\r\nPort = " + std::to_string(listeningAt.Port));
    }

    const TServerReply reply = SendAndReceive(opened.outgoing, handshake);

    if (reply.Data == kHandshakeRefused) {
        if (sock::SetLinger(opened.outgoing, true, 0) != 0)
            RaiseBrokerError("setsockopt (connect)", 0);
        socket = sock::kNoSocket;
        return kConnectRefused; // what was opened is released on the way out
    }
    if (reply.Data != kHandshakeAccepted)
        RaiseBrokerError("NetCall", kErrMError);

    if (sock::SetLinger(opened.outgoing, true, 0) != 0)
        RaiseBrokerError("setsockopt (connect)", 0);
    if (sock::CloseSocket(opened.outgoing) != 0)
        RaiseBrokerError("closesocket", 0);

    // The port was announced in the clear: only the server may become the link, as whoever
    // holds it receives the sign-on codes. Anyone else is turned away within the time limit.
    const auto deadline = WaitDeadline(debugMode);
    for (;;) {
        sock::Address peer;
        opened.accepted = sock::Accept(opened.listening, &peer, deadline);
        if (opened.accepted == sock::kNoSocket)
            RaiseBrokerError("accept", 0);
        if (std::find(serverAddresses.begin(), serverAddresses.end(), peer.Ip) !=
            serverAddresses.end())
            break;
        ResetAndClose(opened.accepted);
    }

    if (sock::SetLinger(opened.listening, true, 0) != 0)
        RaiseBrokerError("setsockopt (connect)", 0);
    if (sock::CloseSocket(opened.listening) != 0)
        RaiseBrokerError("closesocket (listening)", 0);

    socket = opened.accepted;
    opened.accepted = sock::kNoSocket;
    opened.HandOverTo(socket);
    return 0;
}

void DisconnectFromServer(sock::TSocket socket) {
    TransportState& state = Transport();
    if (!state.IsOpen(socket))
        return;
    ui::BusyCursor busy;
    // Whatever happens to the good-bye, the link's socket is closed and its holds on the hook
    // and the socket layer are released.
    struct LinkRelease {
        sock::TSocket link;
        bool done = false;
        ~LinkRelease() {
            if (done)
                return;
            sock::TSocket s = link;
            ResetAndClose(s);
            Transport().LinkClosed(link);
            sock::Cleanup();
        }
    } release{socket};

    SendAndReceive(socket, GoodbyeMessage());
    release.done = true;
    sock::TSocket s = socket;
    ResetAndClose(s);
    state.LinkClosed(socket);
    if (sock::Cleanup() != 0)
        RaiseBrokerError("WSACleanup", 0);
}

} // namespace orvek
