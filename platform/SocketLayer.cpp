/*
 * Holds the socket bookkeeping of the current context (startup count, open descriptors, blocking
 * hook) and the wait that blocking calls go through. Startup and Cleanup are counted in pairs, and
 * checks fail while the count is zero. WaitFor alternates between the hook and poll, and the hook
 * can end the wait through CancelBlockingCall. The shared state is guarded by the layer's mutex,
 * the blocking flags by being per thread.
 */
#include "platform/SocketLayer.h"

#include "platform/Context.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace orvek::sock {

namespace {

// Blocking is per thread: the hook that cancels a wait runs on the thread that waits, so another
// thread's call is never cut by it.
thread_local bool g_blocking = false;
thread_local bool g_cancelled = false;

} // namespace

SocketLayer::~SocketLayer() {
    CloseAll();
}

// Takes no lock itself: Cleanup calls it with the mutex already held.
void SocketLayer::CloseAll() {
    receiveLimits.clear();
    for (const int fd : open) {
        // Linger switched on with zero seconds makes close drop unsent data and reset the
        // connection.
        const linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(fd);
    }
    open.clear();
}

SocketLayer& Layer() {
    return CurrentContext().Part<SocketLayer>();
}

// Hands the code back without storing it, unlike CheckStarted, so the caller has to pass it on.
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
    Fail(kWsaENOTINITIALISED);
    return false;
}

BlockingScope::BlockingScope() {
    g_cancelled = false;
    g_blocking = true;
}

BlockingScope::~BlockingScope() {
    g_blocking = false;
    g_cancelled = false;
}

bool BlockingCallCancelled() {
    return g_cancelled;
}

int MillisecondsUntil(Clock::time_point when, Clock::time_point now) {
    // Rounded up, so that 0.2 ms gives 1 and poll does not spin with zero timeouts just before the
    // moment; a moment already past gives 0.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, INT_MAX));
}

bool WaitFor(int fd, short events, std::optional<Clock::time_point> deadline, int timeoutCode) {
    BlockingScope scope;
    // Fetched once per wait: a hook set meanwhile counts from the next wait, and this one must
    // stay alive until the wait ends.
    BlockingHook* hook = CurrentBlockingHook();
    std::optional<Clock::time_point> hookTime;
    if (hook != nullptr)
        hookTime = hook->Run();
    for (;;) {
        // Tested before each poll, because the hook that just ran may have cancelled the wait.
        if (g_cancelled) {
            Fail(kWsaEINTR);
            return false;
        }
        const auto now = ProgramClock().Now();
        if (hookTime && now >= *hookTime) {
            // The hook returns when it wants to run next; an empty time means it is not called
            // again during this wait.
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
            // The nearer moment wins: a hook due in 50 ms and a deadline in 200 ms give 50. Minus
            // one means no limit, so it must not enter the minimum.
            const int own = MillisecondsUntil(*deadline, now);
            timeout = timeout < 0 ? own : std::min(timeout, own);
        }
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, timeout);
        if (ready < 0) {
            // After a signal the clock is read again, so the time already waited still counts
            // towards the deadline.
            if (errno == EINTR)
                continue;
            FailErrno();
            return false;
        }
        if (ready > 0)
            return true; // readiness, or an error that the call itself will report
    }
}

bool IsBlocking() {
    return g_blocking;
}

void CancelBlockingCall() {
    // Ignored outside a wait, so a stray cancel cannot cut the next one.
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
    // Going from 2 to 1 leaves the sockets open; reaching 0 closes them.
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

} // namespace orvek::sock
