/*
 * Opens, connects, accepts, sends on and closes TCP sockets through POSIX calls. A descriptor
 * enters the layer's open set through Adopt and leaves it in CloseSocket, and the calls that take
 * a handle check it before using it. Sends, connects and accepts first try the system call; when
 * it cannot finish at once they wait in WaitFor, then try again or, for a connect, read the
 * outcome. The open set is guarded by the layer's mutex, which is not held here during any wait.
 */
#include "platform/SocketLayer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace orvek::sock {

namespace {

// Takes a new descriptor into the layer; descriptor 0 is moved, since 0 means "none".
TSocket Adopt(int fd) {
    if (fd == 0) {
        // The copy is the lowest free descriptor from 1 up. It shares the open file's status
        // flags, so it stays non-blocking, while close-on-exec belongs to the descriptor and has
        // to be asked for again.
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
        // Kept now because the close below may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (moved < 0) {
            Fail(ErrnoToWsa(error));
            return kNoSocket;
        }
        fd = moved;
    }
    SocketLayer& layer = Layer();
    std::lock_guard lock(layer.mutex);
    layer.open.insert(fd);
    return fd;
}

sockaddr_in ToSockaddr(const Address& address) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address.Ip);
    a.sin_port = htons(address.Port);
    return a;
}

Address FromSockaddr(const sockaddr_in& a) {
    return Address{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
}

} // namespace

TSocket OpenSocket() {
    if (!CheckStarted())
        return kNoSocket;
    // Non-blocking from the start, so that connect and accept return at once and their waiting
    // happens in WaitFor, where the hook is asked.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        FailErrno();
        return kNoSocket;
    }
    return Adopt(fd);
}

int Connect(TSocket socket, const Address& to, std::optional<Clock::time_point> deadline) {
    if (const int error = CheckSocket(socket))
        return Fail(error);
    if (to.Ip == INADDR_ANY)
        return Fail(kWsaEADDRNOTAVAIL);
    const sockaddr_in a = ToSockaddr(to);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0)
        return 0;
    // After EINTR the kernel goes on connecting by itself, so this too is waited for instead of
    // calling connect a second time.
    if (errno != EINPROGRESS && errno != EINTR)
        return FailErrno();
    if (!WaitFor(socket, POLLOUT, deadline, kWsaETIMEDOUT))
        return kSocketError;
    // Writable only means that the attempt has ended, well or badly; SO_ERROR tells which.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return FailErrno();
    return error == 0 ? 0 : Fail(ErrnoToWsa(error));
}

int Bind(TSocket socket, const Address& at) {
    if (const int error = CheckSocket(socket))
        return Fail(error);
    const sockaddr_in a = ToSockaddr(at);
    return ::bind(socket, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : FailErrno();
}

int Listen(TSocket socket, int backlog) {
    if (const int error = CheckSocket(socket))
        return Fail(error);
    return ::listen(socket, backlog) == 0 ? 0 : FailErrno();
}

TSocket Accept(TSocket socket, Address* peer, std::optional<Clock::time_point> deadline) {
    if (const int error = CheckSocket(socket)) {
        Fail(error);
        return kNoSocket;
    }
    // Being readable is no promise: the connection may be gone again by the time accept4 runs, and
    // then the loop waits once more. The deadline is a point in time, so further rounds do not
    // extend it.
    for (;;) {
        sockaddr_in a{};
        socklen_t length = sizeof a;
        // On Linux an accepted socket does not inherit these flags from the listening one, so they
        // are given here.
        const int fd = ::accept4(socket, reinterpret_cast<sockaddr*>(&a), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            if (peer != nullptr)
                *peer = FromSockaddr(a);
            return Adopt(fd);
        }
        // A connection that was reset before it was taken is not one to wait for.
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno != EAGAIN) {
            FailErrno();
            return kNoSocket;
        }
        if (!WaitFor(socket, POLLIN, deadline, kWsaETIMEDOUT))
            return kNoSocket;
    }
}

// After a Bind to port 0 this is how the caller learns which port the kernel chose.
int GetSockName(TSocket socket, Address* local) {
    if (const int error = CheckSocket(socket))
        return Fail(error);
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return FailErrno();
    if (local != nullptr)
        *local = FromSockaddr(a);
    return 0;
}

long Send(TSocket socket, const char* data, std::size_t length) {
    if (const int error = CheckSocket(socket))
        return Fail(error);
    std::size_t sent = 0;
    while (sent < length) {
        // MSG_DONTWAIT is needed even though sockets are opened non-blocking, since RecvAfterWait
        // may have made this one blocking. The kernel may take only a part: if 4 of 10 bytes go
        // out, the next round sends 6 from data + 4.
        const ssize_t n = ::send(socket, data + sent, length - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return FailErrno();
        // There is no deadline, so the timeout number is unused; a peer that stops reading holds
        // the call until the hook cancels it or the connection fails.
        if (!WaitFor(socket, POLLOUT, std::nullopt, 0))
            return kSocketError;
    }
    return static_cast<long>(sent);
}

long SendParts(TSocket socket, std::span<const std::string_view> parts) {
    if (const int error = CheckSocket(socket))
        return Fail(error);
    constexpr std::size_t kMaxParts = 8;
    // The limit counts empty parts too, and it is checked before anything is sent.
    if (parts.size() > kMaxParts)
        return Fail(10022);
    iovec vectors[kMaxParts];
    std::size_t count = 0;
    for (const std::string_view part : parts) {
        if (part.empty())
            continue;
        // The cast only satisfies iovec, which has no const form; sendmsg does not write to the
        // parts. Empty parts are left out, so parts that are all empty give a count of 0 and no
        // system call.
        vectors[count++] = iovec{const_cast<char*>(part.data()), part.size()};
    }
    std::size_t first = 0; // the first part not yet sent in full
    std::size_t sent = 0;
    while (first < count) {
        msghdr message{};
        message.msg_iov = vectors + first;
        message.msg_iovlen = count - first;
        const ssize_t n = ::sendmsg(socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                return FailErrno();
            if (!WaitFor(socket, POLLOUT, std::nullopt, 0))
                return kSocketError;
            continue;
        }
        sent += static_cast<std::size_t>(n);
        // Moves past what went out: whole parts, then into the part that went out in part.
        std::size_t left = static_cast<std::size_t>(n);
        // With parts of 5 and 10 bytes and 8 sent, the first is passed and 3 are left; the second
        // then starts 3 bytes further on with 7 to go. Only the local vectors change, not the
        // caller's views.
        while (first < count && left >= vectors[first].iov_len) {
            left -= vectors[first].iov_len;
            ++first;
        }
        if (first < count && left > 0) {
            vectors[first].iov_base = static_cast<char*>(vectors[first].iov_base) + left;
            vectors[first].iov_len -= left;
        }
    }
    return static_cast<long>(sent);
}

int SetLinger(TSocket socket, bool on, int seconds) {
    if (const int error = CheckSocket(socket))
        return Fail(error);
    const linger l{on ? 1 : 0, seconds};
    return ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0 ? 0 : FailErrno();
}

// The descriptor stays open and counted after this; CloseSocket is still needed to release it.
int Shutdown(TSocket socket) {
    if (const int error = CheckSocket(socket))
        return Fail(error);
    return ::shutdown(socket, SHUT_RDWR) == 0 ? 0 : FailErrno();
}

int CloseSocket(TSocket& socket) {
    const TSocket handle = socket;
    socket = kNoSocket;
    if (const int error = CheckSocket(handle))
        return Fail(error);
    {
        SocketLayer& layer = Layer();
        std::lock_guard lock(layer.mutex);
        // Both records go before the descriptor is closed. Once it is closed, the kernel may give
        // the same number to another thread's new socket, and a later erase would remove that one.
        // A receive limit left behind would make the new socket pass for one already set to
        // blocking.
        layer.open.erase(handle);
        layer.receiveLimits.erase(handle);
    }
    // The descriptor is gone even when close reports an error, so it is never closed twice.
    return ::close(handle) == 0 || errno == EINTR ? 0 : FailErrno();
}

int OpenSocketCount() {
    SocketLayer& layer = Layer();
    std::lock_guard lock(layer.mutex);
    return static_cast<int>(layer.open.size());
}

} // namespace orvek::sock
