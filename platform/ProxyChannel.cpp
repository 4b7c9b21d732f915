#include "platform/ProxyChannel.h"

#include "platform/Errors.h"
#include "platform/SecretText.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvek::proxy {

namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

// Waits for the descriptor to become ready; false on time-out or when woken by a cut.
bool WaitFor(int fd, int wake, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
        const int r = ::poll(p, 2, RemainingMs(deadline));
        if (r > 0)
            return p[1].revents == 0;
        if (r == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

[[noreturn]] void Fail(const std::string& what) {
    throw EFileError(what);
}

} // namespace

int ProxyPort() {
    const char* text = std::getenv("ORVEK_AUTHPROXY_PORT");
    if (!text || !*text)
        return 9300;
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    return (*end || port < 1 || port > 65535) ? 9300 : static_cast<int>(port);
}

ProxyCall::ProxyCall() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_ < 0)
        Fail(std::string("eventfd: ") + std::strerror(errno));
}

ProxyCall::~ProxyCall() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0)
        ::close(fd_);
    ::close(wake_);
}

void ProxyCall::Cut() {
    std::lock_guard lock(mutex_);
    cut_ = true;
    // Wakes the waiting poll; the descriptor stays the call's own until it is destroyed, so it
    // cannot be reused by an unrelated open meanwhile.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
}

bool ProxyCall::WasCut() {
    std::lock_guard lock(mutex_);
    return cut_;
}

int ProxyCall::Connect(const std::string& host, int port, Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        Fail("the proxy's computer " + host + " was not found (" + ::gai_strerror(rc) + ")");
    const sockaddr_in address = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    ::freeaddrinfo(found);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        Fail(std::string("no socket: ") + std::strerror(errno));
    {
        std::lock_guard lock(mutex_);
        if (cut_) {
            ::close(fd);
            Fail("the request was cancelled");
        }
        fd_ = fd;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS)
            Fail(std::string("connect: ") + std::strerror(errno));
        if (!WaitFor(fd, wake_, POLLOUT, deadline))
            Fail(WasCut() ? "the request was cancelled" : "connect: no answer in time");
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0)
            Fail(std::string("connect: ") + std::strerror(error));
    }
    return fd;
}

std::string ProxyCall::Run(const std::string& host, int port, const std::string& line,
                           std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    const int fd = Connect(host, port, deadline);

    const std::string request = line + "\n";
    std::size_t sent = 0;
    while (sent < request.size()) {
        if (WasCut())
            Fail("the request was cancelled");
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (!WaitFor(fd, wake_, POLLOUT, deadline))
                Fail(WasCut() ? "the request was cancelled" : "send: no progress in time");
        } else {
            Fail(std::string("send: ") + std::strerror(errno));
        }
    }

    char buffer[4096];
    std::string reply;
    // Room for the longest reply at once, so that no shorter copy of a token is freed unwiped.
    reply.reserve(kMaxReplyLine + 1 + sizeof buffer);
    // A reply that fails half-way may hold a part of a token.
    WipeOnExit wipeIfFailed(reply);
    for (;;) {
        if (WasCut())
            Fail("the request was cancelled");
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            reply.append(buffer, static_cast<std::size_t>(n));
            // The reply holds a token: the buffer's copy goes at once.
            explicit_bzero(buffer, sizeof buffer);
            // The limit holds for the line, however the bytes came: a last piece may bring the
            // line end after more than the limit, and a line at the limit may wait for the LF
            // of its CR LF.
            if (const auto end = reply.find('\n'); end != std::string::npos) {
                reply.resize(end);
                if (!reply.empty() && reply.back() == '\r')
                    reply.pop_back();
                if (reply.size() > kMaxReplyLine)
                    Fail("the proxy's reply is too long");
                break;
            }
            if (reply.size() > kMaxReplyLine + 1)
                Fail("the proxy's reply is too long");
        } else if (n == 0) {
            Fail("the proxy closed the connection before its reply was complete");
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            if (!WaitFor(fd, wake_, POLLIN, deadline))
                Fail(WasCut() ? "the request was cancelled" : "no reply in time");
        } else {
            Fail(std::string("recv: ") + std::strerror(errno));
        }
    }
    std::lock_guard lock(mutex_);
    ::close(fd_);
    fd_ = -1;
    wipeIfFailed.Dismiss();
    return reply;
}

} // namespace orvek::proxy
