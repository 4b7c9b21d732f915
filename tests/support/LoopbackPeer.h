#pragma once
// The far end of a line-based exchange for tests and fuzz targets: a listener on 127.0.0.1 at a
// port the system picks, and an answer to one connection that reads the request line and sends
// the reply in the pieces given. Plain POSIX, no test framework, so fuzz targets use it too.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace orvek::test {

// The listening socket, or -1; `port` gets its port.
inline int ListenOnLoopback(int backlog, int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Reads up to the request's line feed, sends each piece at once (`gap` apart, so that the other
// side reads them apart), ends its side and closes when the other side has. A peer that gives
// up early only cuts the sending short.
inline void AnswerRequestLine(int fd, const std::vector<std::string>& pieces,
                              std::chrono::milliseconds gap = {}) {
    char c = 0;
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n') {
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    bool first = true;
    for (const std::string& piece : pieces) {
        if (!first && gap.count() > 0)
            std::this_thread::sleep_for(gap);
        first = false;
        if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(piece.size()))
            break;
    }
    ::shutdown(fd, SHUT_WR);
    while (::recv(fd, &c, 1, 0) > 0) {
    }
    ::close(fd);
}

} // namespace orvek::test
