#pragma once
// The time that the program's waits are measured in. Every limit of the program (an exchange's
// time limit, the ten seconds a proxy is given, the address lookup's wait) is a number of the
// program's seconds, and asks the clock of the current context how long that lasts. The program
// runs on the steady clock, where a second is a second; a test may put a stand-in in its context
// whose seconds are short, so that it reaches a ten-second limit without waiting for it.

#include <chrono>

namespace orvek {

class Clock {
public:
    using Base = std::chrono::steady_clock;
    using time_point = Base::time_point;
    using duration = Base::duration;

    virtual ~Clock() = default;
    // Monotonic; deadlines are measured on it.
    virtual time_point Now() const = 0;
    // How long a wait of this much program time lasts on this clock.
    virtual duration Lasting(duration programTime) const = 0;
    // The same, in whole milliseconds rounded up (for timers), at least 1 for a positive wait.
    int LastingMs(duration programTime) const;
};

// The program's clock: the steady clock, a second lasting a second.
class SteadyClock final : public Clock {
public:
    time_point Now() const override { return Base::now(); }
    duration Lasting(duration programTime) const override { return programTime; }
};

} // namespace orvek
