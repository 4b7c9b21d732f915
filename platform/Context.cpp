/*
 * Provides the current context, the clock it runs on, and the orderly end of its parts. The
 * current context is one atomic pointer for the whole process, not one per thread; while it is
 * null, a process-wide context stands in.
 */
#include "platform/Context.h"

#include <atomic>

namespace orvek {

namespace {

std::atomic<Context*> g_current{nullptr};

const SteadyClock& Steady() {
    static const SteadyClock steady;
    return steady;
}

} // namespace

int Clock::LastingMs(duration programTime) const {
    const auto real = Lasting(programTime);
    if (real <= duration::zero())
        return 0;
    // Rounding up keeps a timer from firing early: 0.2 ms becomes 1. The cap of 2^30 ms, about
    // twelve days, keeps the result within int.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(real).count();
    return ms > (1 << 30) ? (1 << 30) : static_cast<int>(ms);
}

Context::Context() = default;

Context::~Context() {
    // Later parts may use earlier ones while they go, never the other way round.
    std::lock_guard lock(mutex_);
    // The list is read again each round, so a part made by another's destructor is destroyed too.
    while (!made_.empty()) {
        const std::size_t slot = made_.back();
        made_.pop_back();
        if (slot < kQuickSlots)
            quick_[slot].store(nullptr, std::memory_order_release);
        parts_[slot].reset();
    }
}

const Clock& Context::Time() const {
    const Clock* clock = clock_.load();
    return clock ? *clock : Steady();
}

void Context::SetClock(const Clock* clock) {
    clock_.store(clock);
}

// Slots are numbered across the process, so a part type has the same slot in every context.
std::size_t Context::NextSlot() {
    static std::atomic<std::size_t> next{0};
    return next++;
}

Context& CurrentContext() {
    if (Context* current = g_current.load())
        return *current;
    static Context process;
    return process;
}

// Nested scopes must end in reverse order, as each one restores the pointer it found.
ScopedContext::ScopedContext(Context& context) : previous_(g_current.exchange(&context)) {}

ScopedContext::~ScopedContext() {
    g_current.store(previous_);
}

} // namespace orvek
