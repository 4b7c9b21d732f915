#pragma once
// A stand-in for the program's clock: while it lives, it is the clock of the current context and
// one second of the program lasts `second`, so a test reaches a ten-second or thirty-second limit
// without waiting for it. Time runs on as on the steady clock; only the program's waits shrink.

#include "platform/Clock.h"

namespace orvek::test {

class StandInClock final : public Clock {
public:
    explicit StandInClock(duration second);
    ~StandInClock() override;
    StandInClock(const StandInClock&) = delete;
    StandInClock& operator=(const StandInClock&) = delete;

    time_point Now() const override { return Base::now(); }
    duration Lasting(duration programTime) const override;

private:
    duration second_;
    const Clock* previous_;
};

} // namespace orvek::test
