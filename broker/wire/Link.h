#pragma once
// Opening and closing the link to the server. The client connects to the server's listener and
// sends a handshake naming an address and a port where it listens; the server accepts, the
// client drops that first connection and takes the server's call-back as the link. Closing sends
// the good-bye message, resets the connection and releases the socket layer.

#include "platform/Sockets.h"

#include <string>
#include <string_view>

namespace orvek {

// The client version announced in the handshake.
inline constexpr std::string_view kClientVersion = "1.108";
// ConnectToServer's result when the server refused the connection with "(connection lost)".
inline constexpr int kConnectRefused = 10002;
inline constexpr std::string_view kHandshakeAccepted = "accept";
inline constexpr std::string_view kHandshakeRefused = "(connection lost)";

// The handshake message (without "{HVN}"): count, version "1.108" and
// 'TCPconnect^<address>^<port>^<host name>^' with a width-5 prefix.
std::string BuildHandshake(std::string_view address, int port, std::string_view hostName);
// '0001000005#BYE#'
std::string GoodbyeMessage();

// Opens the link: forgets an interrupted call, sets CallTimeLimit, connects. Returns the link's
// socket (none after a refusal). Raises EBrokerError when a step fails.
sock::TSocket OpenLink(bool debugMode, const std::string& server, int listenerPort, int timeLimit);

// Closes an open link (does nothing when the socket is not an open link). Never raises
// EBrokerError: a failure still ends with the link's socket closed and its hold on the socket
// layer released.
void CloseLink(sock::TSocket socket);

// The handshake and the call-back. Returns 0 with the link's socket written to `socket`, or
// kConnectRefused when the server refused. The link is entered in the transport's state with a
// start of the socket layer and, unless in debug mode, a hold on the blocking hook. The connect
// and the call-back each wait at most the time limit. Raises EBrokerError with the failing
// step's name; whatever it opened is released again then. In debug mode the address and port
// are shown in a message box before the handshake, and no time limit applies.
int ConnectToServer(bool debugMode, const std::string& server, int port, sock::TSocket& socket);

// Sends the good-bye, waits for its reply, resets the connection and releases the link's holds.
// Does nothing when the socket is not an open link. Raises EBrokerError when a step fails (the
// socket is closed and the link released all the same).
void DisconnectFromServer(sock::TSocket socket);

} // namespace orvek
