#pragma once
// The floors' exchange: a frame sent whole on a blocking socket and the reply read up to its end
// byte, nothing else.

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace orvek::bench {

// False when the link failed.
inline bool PlainExchange(int fd, const std::string& frame) {
    static thread_local char buffer[32767];
    const char* data = frame.data();
    std::size_t left = frame.size();
    while (left > 0) {
        const ssize_t n = ::send(fd, data, left, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        if (buffer[n - 1] == '\x04')
            return true;
    }
}

} // namespace orvek::bench
