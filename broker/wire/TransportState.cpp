/*
 * Keeps the books of the transport: which links are up, how many of them hold the blocking hook,
 * and when the running exchange must end. ExchangeInProgress starts the clock, and the hook then
 * compares the program's clock with CallDeadline each time it runs. All of it lives in the current
 * context, so switching contexts switches the state, while the hook object itself is shared by the
 * whole process.
 */
#include "broker/wire/TransportState.h"

#include "platform/Context.h"

#include <chrono>

namespace orvek {

namespace {

class TransportTimeoutHook final : public sock::BlockingHook {
public:
    std::optional<sock::Clock::time_point> Run() override {
        const auto deadline = Transport().CallDeadline();
        if (!deadline)
            return std::nullopt;
        // A deadline reached exactly counts as passed. After the cancel there is no further
        // deadline to report.
        if (ProgramClock().Now() >= *deadline) {
            sock::CancelBlockingCall();
            return std::nullopt;
        }
        return deadline;
    }
};

} // namespace

TransportState& Transport() {
    return CurrentContext().Part<TransportState>();
}

sock::BlockingHook& TimeoutHook() {
    static TransportTimeoutHook hook;
    return hook;
}

void TransportState::LinkOpened(sock::TSocket link, bool timed) {
    (timed ? timed_ : links_).insert(link);
}

void TransportState::LinkClosed(sock::TSocket link) {
    links_.erase(link);
    // Only a timed link gives back a hold, and only the first time it is closed, so a repeated or
    // untimed close cannot use up another link's hold.
    if (timed_.erase(link) > 0)
        ReleaseHook();
}

int TransportState::HoldHook() {
    // The last release of the socket layer discards the hook by itself: it is put back then.
    if (hookHolders_ == 0 || sock::CurrentBlockingHook() == nullptr) {
        const int result = sock::SetBlockingHook(&TimeoutHook());
        // A failed installation is not counted, so the caller must not release it.
        if (result != 0)
            return result;
    }
    ++hookHolders_;
    return 0;
}

void TransportState::ReleaseHook() {
    if (hookHolders_ == 0)
        return;
    // Only the transport's own hook is taken away; the last release of the socket layer
    // discards it anyway.
    if (--hookHolders_ == 0 && sock::StartupCount() > 0 &&
        sock::CurrentBlockingHook() == &TimeoutHook())
        sock::UnhookBlockingHook();
}

// A limit of 5 gives five seconds of program time; 0 or -1 gives 100 milliseconds.
sock::Clock::duration TransportState::LimitFor(int seconds) {
    const auto limit =
        seconds > 0
            ? std::chrono::duration_cast<sock::Clock::duration>(std::chrono::seconds(seconds))
            : std::chrono::duration_cast<sock::Clock::duration>(std::chrono::milliseconds(100));
    return ProgramClock().Lasting(limit);
}

sock::Clock::time_point TransportState::DeadlineFromNow() const {
    return ProgramClock().Now() + LimitFor(callTimeLimit_);
}

void TransportState::RestartCallClock() {
    callStartClock_ = ProgramClock().Now();
}

std::optional<sock::Clock::time_point> TransportState::CallDeadline() const {
    if (!callInProgress_)
        return std::nullopt;
    // Worked out anew at each call, so a limit changed during an exchange applies to it at once,
    // still counted from its start.
    return callStartClock_ + LimitFor(callTimeLimit_);
}

void TransportState::ForgetInterruptedCall() {
    callInterrupted_ = false;
    interruptedReply_.reset();
}

// Clears the records only; no socket is closed and no installed hook is removed here.
void TransportState::Reset() {
    links_.clear();
    timed_.clear();
    hookHolders_ = 0;
    callTimeLimit_ = 0;
    callInProgress_ = false;
    callStartClock_ = {};
    ForgetInterruptedCall();
}

ExchangeInProgress::ExchangeInProgress() {
    TransportState& state = Transport();
    state.callInProgress_ = true;
    state.RestartCallClock();
}

ExchangeInProgress::~ExchangeInProgress() {
    Transport().callInProgress_ = false;
}

} // namespace orvek
