#pragma once
// The process's state and its time, in one object. State that outlives a call (the socket
// layer's open sockets, the transport's links, the address lookups, the user-interface back
// end, the server list's texts, ...) is a part of the current context, not a file-level global:
// the program makes its context at start, and every test case runs in a fresh one, so a case
// never sees what the one before it left.
//
// A layer keeps its state in a part type of its own and reaches it with
// CurrentContext().Part<T>(); the context makes the part on first use and destroys the parts in
// the reverse order of their making. The context knows no part type, so no layer below learns of
// a layer above it.

#include "platform/Clock.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace orvek {

class Context {
public:
    Context();
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // The clock in force: the steady clock unless one is set. A set clock is not owned and must
    // outlive its setting; nullptr goes back to the steady clock.
    const Clock& Time() const;
    void SetClock(const Clock* clock);

    // This context's part of type T, default-constructed on first use (from any thread).
    template <class T> T& Part() {
        const std::size_t slot = SlotOf<T>();
        // A part stays until the context goes, so once made it is found without the lock: the
        // layers below a call ask for theirs several times in each.
        if (slot < kQuickSlots)
            if (PartBase* part = quick_[slot].load(std::memory_order_acquire))
                return static_cast<Holder<T>&>(*part).value;
        std::lock_guard lock(mutex_); // recursive: a part may use another while it is made
        if (slot >= parts_.size())
            parts_.resize(slot + 1);
        if (!parts_[slot]) {
            parts_[slot] = std::make_unique<Holder<T>>();
            made_.push_back(slot);
        }
        PartBase* part = parts_[slot].get();
        if (slot < kQuickSlots)
            quick_[slot].store(part, std::memory_order_release);
        return static_cast<Holder<T>&>(*part).value;
    }

private:
    struct PartBase {
        virtual ~PartBase() = default;
    };
    template <class T> struct Holder final : PartBase { T value; };
    static std::size_t NextSlot();
    template <class T> static std::size_t SlotOf() {
        static const std::size_t slot = NextSlot();
        return slot;
    }

    // More part types than this are found under the lock.
    static constexpr std::size_t kQuickSlots = 64;

    std::recursive_mutex mutex_;
    std::vector<std::unique_ptr<PartBase>> parts_;
    std::array<std::atomic<PartBase*>, kQuickSlots> quick_{}; // the parts made, by slot
    std::vector<std::size_t> made_; // the slots in the order their parts were made
    std::atomic<const Clock*> clock_{nullptr};
};

// The context in force: the one made current last, else the process's own, made on first use
// (for programs that make none, such as the command-line tools).
Context& CurrentContext();

// Makes a context current for its lifetime and puts the previous one back after it.
class ScopedContext {
public:
    explicit ScopedContext(Context& context);
    ~ScopedContext();
    ScopedContext(const ScopedContext&) = delete;
    ScopedContext& operator=(const ScopedContext&) = delete;

private:
    Context* previous_;
};

// The clock of the current context.
inline const Clock& ProgramClock() {
    return CurrentContext().Time();
}

} // namespace orvek
