#pragma once
// The transport's state and its one owner. The state is a part of the current context, shared by
// every broker component: one exchange at a time, all on the user-interface thread. Links are
// counted, each with its hold on the socket layer and (unless it is in debug mode) on the blocking
// hook, so a link that closes leaves what the links still open need.

#include "broker/wire/ReplyReader.h"
#include "platform/Sockets.h"

#include <optional>
#include <set>

namespace orvek {

class TransportState {
public:
    // --- Links ---
    // A link is up. It holds one start of the socket layer (taken by whoever set it up) and,
    // when timed, one hold on the blocking hook (likewise).
    void LinkOpened(sock::TSocket link, bool timed);
    // The link is going: forgotten, and its hold on the hook released. Its start of the socket
    // layer is released by the caller.
    void LinkClosed(sock::TSocket link);
    bool IsOpen(sock::TSocket link) const { return links_.count(link) + timed_.count(link) > 0; }
    // Some link is open.
    bool LinkOpen() const { return !links_.empty() || !timed_.empty(); }

    // --- The blocking hook ---
    // Counted: the first hold installs TimeoutHook (the layer must be started), the last release
    // removes it. Returns what SetBlockingHook returned.
    int HoldHook();
    void ReleaseHook();

    // --- The time limit ---
    int CallTimeLimit() const { return callTimeLimit_; }
    void SetCallTimeLimit(int seconds) { callTimeLimit_ = seconds; }
    // How long a limit lasts: that many seconds of the program's clock, a tenth of a second when
    // it is 0 or less.
    static sock::Clock::duration LimitFor(int seconds);
    // When a wait that starts now must end under the current limit.
    sock::Clock::time_point DeadlineFromNow() const;

    // --- The exchange under way ---
    bool CallInProgress() const { return callInProgress_; }
    // The limit counts from here.
    sock::Clock::time_point CallStartClock() const { return callStartClock_; }
    void RestartCallClock();
    // When the hook cuts the current exchange off; nothing when no exchange is in progress.
    std::optional<sock::Clock::time_point> CallDeadline() const;

    // --- A call cut off by its limit ---
    // Its late reply is still due and is drained before the next exchange.
    bool CallInterrupted() const { return callInterrupted_; }
    void MarkCallInterrupted() { callInterrupted_ = true; }
    // Forgets the interrupted call and what had been read of its reply.
    void ForgetInterruptedCall();
    // The reply of the interrupted call as far as it had been read when the limit cut it off;
    // the drain goes on from there, since the rest of a half-read reply cannot be read as a
    // reply of its own. Empty when no byte of it had arrived.
    std::optional<ReplyReader>& InterruptedReply() { return interruptedReply_; }

    // Back to the state of a process without links (tests).
    void Reset();

private:
    friend class ExchangeInProgress;

    std::set<sock::TSocket> links_; // untimed (debug mode)
    std::set<sock::TSocket> timed_;
    int hookHolders_ = 0;
    int callTimeLimit_ = 0;
    bool callInProgress_ = false;
    sock::Clock::time_point callStartClock_{};
    bool callInterrupted_ = false;
    std::optional<ReplyReader> interruptedReply_;
};

// The transport state of the current context.
TransportState& Transport();

// An exchange is in progress for the lifetime of this object, which starts its clock; it is over
// on every way out, a failure included.
class ExchangeInProgress {
public:
    ExchangeInProgress();
    ~ExchangeInProgress();
    ExchangeInProgress(const ExchangeInProgress&) = delete;
    ExchangeInProgress& operator=(const ExchangeInProgress&) = delete;
};

// The transport's blocking hook: while an exchange is in progress it cancels the waiting socket
// call once the exchange's deadline has passed.
sock::BlockingHook& TimeoutHook();

} // namespace orvek
