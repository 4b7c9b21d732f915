#include "platform/Sockets.h"

#include "platform/Context.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace orvek::sock {

namespace {

thread_local int t_lastError = 0;

// Blocking is per thread: the hook that cancels a wait runs on the thread that waits, so another
// thread's call is never cut by it.
thread_local bool g_blocking = false;
thread_local bool g_cancelled = false;

// The layer's part of the context: the start count, the hook and the open sockets. A context
// that goes with sockets still open (a test that left one) closes them, each with a reset.
struct SocketLayer {
    ~SocketLayer() { CloseAll(); }
    void CloseAll() {
        receiveLimits.clear();
        for (const int fd : open) {
            const linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            ::close(fd);
        }
        open.clear();
    }

    std::mutex mutex; // guards the rest
    int startups = 0;
    BlockingHook* hook = nullptr;
    std::set<int> open;
    // The sockets that wait inside their receive, each with the receive time limit it has
    // (0: none).
    std::map<int, long> receiveLimits;
};

SocketLayer& Layer() {
    return CurrentContext().Part<SocketLayer>();
}

int Fail(int code) {
    t_lastError = code;
    return kSocketError;
}

int FailErrno() {
    return Fail(ErrnoToWsa(errno));
}

// 0 when the layer is started and the handle is one of its open sockets; else the error number.
int CheckSocket(TSocket socket) {
    SocketLayer& layer = Layer();
    std::lock_guard lock(layer.mutex);
    if (layer.startups == 0)
        return kWsaENOTINITIALISED;
    if (socket <= 0 || layer.open.count(socket) == 0)
        return kWsaENOTSOCK;
    return 0;
}

bool CheckStarted() {
    SocketLayer& layer = Layer();
    std::lock_guard lock(layer.mutex);
    if (layer.startups > 0)
        return true;
    t_lastError = kWsaENOTINITIALISED;
    return false;
}

// Takes a new descriptor into the layer; descriptor 0 is moved, since 0 means "none".
TSocket Adopt(int fd) {
    if (fd == 0) {
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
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

// Marks the calling thread as blocked in a socket call for the length of a wait.
class BlockingScope {
public:
    BlockingScope() {
        g_cancelled = false;
        g_blocking = true;
    }
    ~BlockingScope() {
        g_blocking = false;
        g_cancelled = false;
    }
    BlockingScope(const BlockingScope&) = delete;
    BlockingScope& operator=(const BlockingScope&) = delete;
};

int MillisecondsUntil(Clock::time_point when, Clock::time_point now) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, INT_MAX));
}

// Waits until the descriptor is ready for the events. The hook is run when the wait starts and
// whenever the time it asked for has come; a cancel makes the wait fail with 10004. Passing the
// caller's own deadline fails the wait with `timeoutCode`.
bool WaitFor(int fd, short events, std::optional<Clock::time_point> deadline, int timeoutCode) {
    BlockingScope scope;
    BlockingHook* hook = CurrentBlockingHook();
    std::optional<Clock::time_point> hookTime;
    if (hook != nullptr)
        hookTime = hook->Run();
    for (;;) {
        if (g_cancelled) {
            Fail(kWsaEINTR);
            return false;
        }
        const auto now = ProgramClock().Now();
        if (hookTime && now >= *hookTime) {
            hookTime = hook->Run();
            continue;
        }
        if (deadline && now >= *deadline) {
            Fail(timeoutCode);
            return false;
        }
        int timeout = -1;
        if (hookTime)
            timeout = MillisecondsUntil(*hookTime, now);
        if (deadline) {
            const int own = MillisecondsUntil(*deadline, now);
            timeout = timeout < 0 ? own : std::min(timeout, own);
        }
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            FailErrno();
            return false;
        }
        if (ready > 0)
            return true; // readiness, or an error that the call itself will report
    }
}

} // namespace

int LastError() {
    return t_lastError;
}
void SetLastError(int code) {
    t_lastError = code;
}

int ErrnoToWsa(int error) {
    switch (error) {
    case EINTR:
        return kWsaEINTR;
    case EBADF:
        return 10009;
    case EACCES:
    case EPERM:
        return 10013;
    case EFAULT:
        return 10014;
    case EINVAL:
        return 10022;
    case EMFILE:
    case ENFILE:
        return 10024;
    case EAGAIN:
        return 10035; // EWOULDBLOCK is the same number on Linux
    case EINPROGRESS:
        return 10036;
    case EALREADY:
        return 10037;
    case ENOTSOCK:
        return kWsaENOTSOCK;
    case EDESTADDRREQ:
        return 10039;
    case EMSGSIZE:
        return kWsaEMSGSIZE;
    case EPROTOTYPE:
        return 10041;
    case ENOPROTOOPT:
        return 10042;
    case EPROTONOSUPPORT:
        return 10043;
    case ESOCKTNOSUPPORT:
        return 10044;
    case EOPNOTSUPP:
        return 10045; // ENOTSUP is the same number on Linux
    case EPFNOSUPPORT:
        return 10046;
    case EAFNOSUPPORT:
        return 10047;
    case EADDRINUSE:
        return 10048;
    case EADDRNOTAVAIL:
        return kWsaEADDRNOTAVAIL;
    case ENETDOWN:
        return 10050;
    case ENETUNREACH:
        return 10051;
    case ENETRESET:
        return 10052;
    case ECONNABORTED:
        return 10053;
    case ECONNRESET:
        return kWsaECONNRESET;
    case ENOBUFS:
    case ENOMEM:
        return 10055;
    case EISCONN:
        return 10056;
    case ENOTCONN:
        return 10057;
    case ESHUTDOWN:
    case EPIPE:
        return kWsaESHUTDOWN;
    case ETOOMANYREFS:
        return 10059;
    case ETIMEDOUT:
        return kWsaETIMEDOUT;
    case ECONNREFUSED:
        return kWsaECONNREFUSED;
    case ELOOP:
        return 10062;
    case ENAMETOOLONG:
        return 10063;
    case EHOSTDOWN:
        return 10064;
    case EHOSTUNREACH:
        return 10065;
    case ENOTEMPTY:
        return 10066;
    case EUSERS:
        return 10068;
    case EDQUOT:
        return 10069;
    case ESTALE:
        return 10070;
    case EREMOTE:
        return 10071;
    default:
        return 10022; // no counterpart: an invalid argument is the nearest
    }
}

bool IsBlocking() {
    return g_blocking;
}

void CancelBlockingCall() {
    if (g_blocking)
        g_cancelled = true;
}

int Startup() {
    SocketLayer& layer = Layer();
    std::lock_guard lock(layer.mutex);
    ++layer.startups;
    return 0;
}

int Cleanup() {
    SocketLayer& layer = Layer();
    std::lock_guard lock(layer.mutex);
    if (layer.startups == 0)
        return Fail(kWsaENOTINITIALISED);
    if (--layer.startups == 0) {
        // The last release discards what is left, each with a reset.
        layer.CloseAll();
        layer.hook = nullptr;
    }
    return 0;
}

int StartupCount() {
    SocketLayer& layer = Layer();
    std::lock_guard lock(layer.mutex);
    return layer.startups;
}

int SetBlockingHook(BlockingHook* hook) {
    SocketLayer& layer = Layer();
    std::lock_guard lock(layer.mutex);
    if (layer.startups == 0)
        return Fail(kWsaENOTINITIALISED);
    layer.hook = hook;
    return 0;
}

int UnhookBlockingHook() {
    return SetBlockingHook(nullptr);
}

BlockingHook* CurrentBlockingHook() {
    SocketLayer& layer = Layer();
    std::lock_guard lock(layer.mutex);
    return layer.hook;
}

TSocket OpenSocket() {
    if (!CheckStarted())
        return kNoSocket;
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
    if (errno != EINPROGRESS && errno != EINTR)
        return FailErrno();
    if (!WaitFor(socket, POLLOUT, deadline, kWsaETIMEDOUT))
        return kSocketError;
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
    for (;;) {
        sockaddr_in a{};
        socklen_t length = sizeof a;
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
        const ssize_t n = ::send(socket, data + sent, length - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return FailErrno();
        if (!WaitFor(socket, POLLOUT, std::nullopt, 0))
            return kSocketError;
    }
    return static_cast<long>(sent);
}

long SendParts(TSocket socket, std::span<const std::string_view> parts) {
    if (const int error = CheckSocket(socket))
        return Fail(error);
    constexpr std::size_t kMaxParts = 8;
    if (parts.size() > kMaxParts)
        return Fail(10022);
    iovec vectors[kMaxParts];
    std::size_t count = 0;
    for (const std::string_view part : parts) {
        if (part.empty())
            continue;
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

namespace {

// The kernel's receive limits are whole seconds, never shorter than this, and each leaves at
// least this much before the time it must not pass: the kernel may wake a few milliseconds late.
constexpr long kLeastReceiveLimitMs = 1000;

// Lets the socket's receive wait at most `milliseconds` (none when negative) before it returns.
// The first time, the socket is made blocking: every other read and every send passes
// MSG_DONTWAIT, so only this receive ever waits. A limit shorter than the wait asked for only
// wakes it early, so the socket's limit is changed only when it is longer than the wait, and
// then set to whole seconds: a link sets it about once, not on every call. `milliseconds` is
// none (negative) or at least twice kLeastReceiveLimitMs.
bool LimitReceiveWait(TSocket socket, long milliseconds) {
    SocketLayer& layer = Layer();
    long kept = 0;
    {
        std::lock_guard lock(layer.mutex);
        const auto found = layer.receiveLimits.find(socket);
        if (found == layer.receiveLimits.end()) {
            const int flags = ::fcntl(socket, F_GETFL);
            if (flags < 0 || ::fcntl(socket, F_SETFL, flags & ~O_NONBLOCK) != 0)
                return false;
            layer.receiveLimits.emplace(socket, 0);
        } else {
            kept = found->second;
        }
    }
    const long usable = milliseconds - kLeastReceiveLimitMs;
    if (milliseconds < 0 || (kept > 0 && kept <= usable))
        return true;
    const long limit = usable / kLeastReceiveLimitMs * kLeastReceiveLimitMs;
    const timeval t{limit / 1000, limit % 1000 * 1000};
    if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t) != 0)
        return false;
    std::lock_guard lock(layer.mutex);
    layer.receiveLimits[socket] = limit;
    return true;
}

// What a receive returns when it took bytes or met the peer's close; nothing when it failed.
std::optional<long> Taken(ssize_t n) {
    if (n > 0)
        return static_cast<long>(n);
    if (n < 0)
        return std::nullopt;
    t_lastError = kWsaEDISCON;
    return 0;
}

// A receive that came back at once may have met a socket that its owner made non-blocking
// again; the next wait then makes it blocking anew instead of turning in a busy loop.
void ForgetIfMadeNonBlocking(TSocket socket) {
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0)
        return;
    SocketLayer& layer = Layer();
    std::lock_guard lock(layer.mutex);
    layer.receiveLimits.erase(socket);
}

// Waits for the first bytes inside the receive itself: one system call where a wait and a read
// would be two. The kernel's receive limit is coarse (it may wake a few milliseconds late), so
// the last seconds before the hook's time are waited for with poll, which keeps that time.
// The hook runs as in any wait; a wait that the hook cuts off before it began still lets one
// try take what came.
long ReceiveWaitingFirst(TSocket socket, char* buffer, std::size_t length) {
    BlockingScope scope;
    BlockingHook* hook = CurrentBlockingHook();
    std::optional<Clock::time_point> hookTime;
    if (hook != nullptr)
        hookTime = hook->Run();
    const bool cutAtStart = g_cancelled;
    for (;;) {
        int flags = MSG_DONTWAIT;
        if (!cutAtStart) {
            const auto now = ProgramClock().Now();
            if (hookTime && now >= *hookTime) {
                hookTime = hook->Run();
                if (g_cancelled)
                    return Fail(kWsaEINTR);
                continue;
            }
            const long left = hookTime ? MillisecondsUntil(*hookTime, now) : -1;
            if (left >= 0 && left < 2 * kLeastReceiveLimitMs) {
                pollfd p{socket, POLLIN, 0};
                const int ready = ::poll(&p, 1, static_cast<int>(left));
                if (ready < 0 && errno != EINTR)
                    return FailErrno();
                if (ready <= 0)
                    continue;
            } else {
                if (!LimitReceiveWait(socket, left))
                    return FailErrno();
                flags = 0;
            }
        }
        const ssize_t n = ::recv(socket, buffer, length, flags);
        if (const auto taken = Taken(n))
            return *taken;
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return FailErrno();
        if (cutAtStart && errno != EINTR)
            return Fail(kWsaEINTR); // cut before the wait, and nothing had come
        if (flags == 0 && errno != EINTR)
            ForgetIfMadeNonBlocking(socket);
        // Interrupted, or the socket's limit came first: the hook's time is looked at again.
    }
}

// Takes what has come, waiting while nothing has; with `waitFirst` the wait comes before the
// first try.
long Receive(TSocket socket, char* buffer, std::size_t length, bool waitFirst) {
    if (const int error = CheckSocket(socket))
        return Fail(error);
    if (length == 0)
        return 0;
    if (waitFirst)
        return ReceiveWaitingFirst(socket, buffer, length);
    for (;;) {
        const ssize_t n = ::recv(socket, buffer, length, MSG_DONTWAIT);
        if (const auto taken = Taken(n))
            return *taken;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return FailErrno();
        if (!WaitFor(socket, POLLIN, std::nullopt, 0))
            return kSocketError;
    }
}

} // namespace

long Recv(TSocket socket, char* buffer, std::size_t length) {
    return Receive(socket, buffer, length, false);
}

long RecvAfterWait(TSocket socket, char* buffer, std::size_t length) {
    return Receive(socket, buffer, length, true);
}

int SetLinger(TSocket socket, bool on, int seconds) {
    if (const int error = CheckSocket(socket))
        return Fail(error);
    const linger l{on ? 1 : 0, seconds};
    return ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0 ? 0 : FailErrno();
}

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

int GetHostName(std::string& name) {
    if (!CheckStarted())
        return kSocketError;
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0)
        return FailErrno();
    name = buffer;
    return 0;
}

int GetHostByName(const std::string& name, HostEntry& entry) {
    if (!CheckStarted())
        return kSocketError;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    const int result = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (result != 0) {
        switch (result) {
        case EAI_NONAME:
            return Fail(kWsaHOST_NOT_FOUND);
        case EAI_AGAIN:
            return Fail(11002);
        case EAI_NODATA:
        case EAI_ADDRFAMILY:
            return Fail(11004);
        case EAI_MEMORY:
            return Fail(10055);
        case EAI_SYSTEM:
            return FailErrno();
        default:
            return Fail(11003);
        }
    }
    HostEntry out;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (out.OfficialName.empty() && a->ai_canonname != nullptr)
            out.OfficialName = a->ai_canonname;
        if (a->ai_family != AF_INET || a->ai_addr == nullptr)
            continue;
        const auto ip = ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
        if (std::find(out.Addresses.begin(), out.Addresses.end(), ip) == out.Addresses.end())
            out.Addresses.push_back(ip);
    }
    ::freeaddrinfo(found);
    if (out.Addresses.empty())
        return Fail(11004);
    if (out.OfficialName.empty())
        out.OfficialName = name;
    entry = std::move(out);
    return 0;
}

std::optional<std::uint32_t> ParseDottedAddress(std::string_view text) {
    std::uint32_t ip = 0;
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return std::nullopt;
            ++pos;
        }
        const std::size_t start = pos;
        unsigned value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
        }
        const std::size_t digits = pos - start;
        // Leading zeros are refused: other parsers read them as octal.
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0'))
            return std::nullopt;
        ip = (ip << 8) | value;
    }
    if (pos != text.size())
        return std::nullopt;
    return ip;
}

std::string FormatDottedAddress(std::uint32_t ip) {
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "." +
           std::to_string((ip >> 8) & 0xFF) + "." + std::to_string(ip & 0xFF);
}

} // namespace orvek::sock
