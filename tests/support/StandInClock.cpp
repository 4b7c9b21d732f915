#include "tests/support/StandInClock.h"

#include "platform/Context.h"

namespace orvek::test {

namespace {

// The clock that the context had before: nullptr for its own steady clock.
const Clock* SetClock(const Clock* clock) {
    Context& context = CurrentContext();
    const Clock* before = &context.Time();
    context.SetClock(clock);
    return before;
}

} // namespace

StandInClock::StandInClock(duration second) : second_(second), previous_(SetClock(this)) {}

StandInClock::~StandInClock() {
    SetClock(previous_);
}

Clock::duration StandInClock::Lasting(duration programTime) const {
    const double seconds = std::chrono::duration<double>(programTime).count();
    return std::chrono::duration_cast<duration>(
        std::chrono::duration<double, duration::period>(seconds * second_.count()));
}

} // namespace orvek::test
