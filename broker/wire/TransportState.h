#pragma once
// The transport's state. It is process-wide, shared by every broker component: one link and one
// exchange at a time, all on the user-interface thread.

#include "broker/wire/ReplyReader.h"

#include <chrono>
#include <optional>

namespace orvek {

struct TransportState {
    // A link was opened and not yet closed.
    bool LinkOpen = false;
    // Time limit of the current exchange, in seconds.
    int CallTimeLimit = 0;
    // An exchange is under way; the time limit applies only then.
    bool CallInProgress = false;
    // When the current exchange started; its time limit counts from here.
    std::chrono::system_clock::time_point CallStartTime{};
    // A call was cut off by its time limit: its late reply is still due and must be drained
    // before the next exchange.
    bool CallInterrupted = false;
    // The reply of the interrupted call as far as it had been read when the limit cut it off;
    // the drain goes on from there, since the rest of a half-read reply cannot be read as a
    // reply of its own. Empty when no byte of it had arrived.
    std::optional<ReplyReader> InterruptedReply;
    // CallStartTime on the monotonic clock: the time limit counts from here, so a change of the
    // wall clock can neither cut nor stretch an exchange.
    std::chrono::steady_clock::time_point CallStartClock{};
};

// The one transport state of the process.
TransportState& Transport();

} // namespace orvek
