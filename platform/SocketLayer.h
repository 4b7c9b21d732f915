#pragma once
// The socket layer's insides (platform/Sockets.h), shared by its files: its part of the context,
// how a call fails, and how a call waits while the blocking hook is asked.

#include "platform/Sockets.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace orvek::sock {

// The layer's part of the context: the start count, the hook and the open sockets. A context
// that goes with sockets still open (a test that left one) closes them, each with a reset.
struct SocketLayer {
    ~SocketLayer();
    void CloseAll();

    std::mutex mutex; // guards the rest
    int startups = 0;
    BlockingHook* hook = nullptr;
    std::set<int> open;
    // The sockets that wait inside their receive, each with the receive time limit it has
    // (0: none).
    std::map<int, long> receiveLimits;
};

SocketLayer& Layer();

// Records the error number on this thread; returns kSocketError.
int Fail(int code);
// Fail with the number for errno.
int FailErrno();

// 0 when the layer is started and the handle is one of its open sockets; else the error number.
int CheckSocket(TSocket socket);
// Whether the layer is started; records 10093 (WSAENOTINITIALISED) when not.
bool CheckStarted();

// Marks the calling thread as blocked in a socket call for the length of a wait.
class BlockingScope {
public:
    BlockingScope();
    ~BlockingScope();
    BlockingScope(const BlockingScope&) = delete;
    BlockingScope& operator=(const BlockingScope&) = delete;
};

// Whether the wait of this thread's blocking call has been cancelled.
bool BlockingCallCancelled();

// The milliseconds from `now` to `when`, rounded up, 0 when it has passed.
int MillisecondsUntil(Clock::time_point when, Clock::time_point now);

// Waits until the descriptor is ready for the events. The hook is run when the wait starts and
// whenever the time it asked for has come; a cancel makes the wait fail with 10004. Passing the
// caller's own deadline fails the wait with `timeoutCode`.
bool WaitFor(int fd, short events, std::optional<Clock::time_point> deadline, int timeoutCode);

} // namespace orvek::sock
