#pragma once
// A small client of plain sockets, for what the real client never sends: a handshake of any
// text, a first connection or a link closed gracefully, bytes that break the rules.

#include "broker/wire/Request.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace orvek::test {

inline sockaddr_in Ipv4(const char* address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

// A connection to the server's listener; -1 when it cannot connect.
inline int ConnectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = Ipv4("127.0.0.1", port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A listener on the address and port (0: one the system picks, written to `port`).
inline int ListenOn(const char* address, int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at = Ipv4(address, port);
    socklen_t length = sizeof at;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(fd, 4) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(at.sin_port);
    return fd;
}

// The connection that comes to the listener within the time; -1 when none comes.
inline int AcceptWithin(int listener, int ms) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1)
        return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

inline bool SendBytes(int fd, const std::string& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

// Everything up to and including the end byte 4 (or what came before the time ran out or the
// connection closed).
inline std::string ReadReply(int fd, int ms) {
    std::string reply;
    while (reply.empty() || reply.back() != '\x04') {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1)
            break;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        reply.append(chunk, static_cast<std::size_t>(n));
    }
    return reply;
}

// A handshake with the given text ('TCPconnect^address^port^host^'), framed as the client
// frames it.
inline std::string HandshakeWithText(const std::string& text) {
    return "{HVN}" + LengthPrefixed(BytePrefixed("1.108") + LengthPrefixed(text, 5), 5);
}

// Closes with a reset, as the client must.
inline void ResetClose(int fd) {
    const linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

// A raw session up to its link; the first connection is reset as the client resets it. With
// handshakeOnly the first connection, the handshake sent and its answer not read.
inline int RawLink(int port, bool handshakeOnly = false) {
    int back = 0;
    const int listener = ListenOn("127.0.0.1", back);
    const int first = ConnectTo(port);
    SendBytes(first, HandshakeWithText("TCPconnect^127.0.0.1^" + std::to_string(back) + "^WS1^"));
    if (handshakeOnly) {
        ::close(listener);
        return first;
    }
    ReadReply(first, 2000);
    ResetClose(first);
    const int link = AcceptWithin(listener, 2000);
    ::close(listener);
    return link;
}

} // namespace orvek::test
