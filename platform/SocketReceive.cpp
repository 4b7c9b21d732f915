#include "platform/SocketLayer.h"

#include "platform/Context.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

namespace orvek::sock {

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
    SetLastError(kWsaEDISCON);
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
    const bool cutAtStart = BlockingCallCancelled();
    for (;;) {
        int flags = MSG_DONTWAIT;
        if (!cutAtStart) {
            const auto now = ProgramClock().Now();
            if (hookTime && now >= *hookTime) {
                hookTime = hook->Run();
                if (BlockingCallCancelled())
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

} // namespace orvek::sock
