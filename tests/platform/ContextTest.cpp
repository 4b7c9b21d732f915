// The context: a part is made once per context and on first use, parts go in the reverse order
// of their making, a context made current puts the previous one back after it, and its clock is
// the steady clock unless a stand-in is set.

#include "platform/Context.h"
#include "tests/support/StandInClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace orvek {
namespace {

using namespace std::chrono_literals;

std::vector<std::string>& Gone() {
    static std::vector<std::string> gone;
    return gone;
}

struct First {
    int value = 0;
    ~First() { Gone().push_back("first"); }
};
struct Second {
    // A part may use another part while it is made.
    Second() : first(CurrentContext().Part<First>()) {}
    ~Second() { Gone().push_back("second"); }
    First& first;
};

TEST(Context, APartIsMadeOnFirstUseAndKeptForTheContextsLife) {
    Context context;
    const ScopedContext current(context);
    CurrentContext().Part<First>().value = 7;
    EXPECT_EQ(&CurrentContext().Part<First>(), &context.Part<First>());
    EXPECT_EQ(context.Part<First>().value, 7);
    {
        Context fresh;
        const ScopedContext inner(fresh);
        EXPECT_EQ(CurrentContext().Part<First>().value, 0) << "a fresh context starts afresh";
    }
    EXPECT_EQ(&CurrentContext(), &context) << "the previous context is put back";
    EXPECT_EQ(CurrentContext().Part<First>().value, 7);
}

TEST(Context, PartsGoInTheReverseOrderOfTheirMaking) {
    Gone().clear();
    {
        Context context;
        const ScopedContext current(context);
        context.Part<Second>(); // makes First first, while it is made
        EXPECT_EQ(&context.Part<Second>().first, &context.Part<First>());
    }
    EXPECT_EQ(Gone(), (std::vector<std::string>{"second", "first"}));
}

struct Counted {
    Counted() { ++made; }
    static inline std::atomic<int> made{0};
};

TEST(Context, ThreadsThatAskAtOnceShareOnePart) {
    Context context;
    Counted::made = 0;
    std::atomic<bool> go{false};
    std::vector<Counted*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            while (!go)
                std::this_thread::yield();
            seen[i] = &context.Part<Counted>();
        });
    go = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(Counted::made, 1);
    for (Counted* part : seen)
        EXPECT_EQ(part, &context.Part<Counted>());
}

TEST(Context, TheClockIsTheSteadyOneUnlessAStandInIsSet) {
    Context context;
    const ScopedContext current(context);
    EXPECT_EQ(ProgramClock().Lasting(10s), 10s);
    EXPECT_EQ(ProgramClock().LastingMs(1500ms), 1500);
    {
        const test::StandInClock fast(100ms);
        EXPECT_EQ(&ProgramClock(), &fast);
        EXPECT_EQ(ProgramClock().Lasting(10s), 1s);
        EXPECT_EQ(ProgramClock().LastingMs(std::chrono::milliseconds(1)), 1) << "never 0";
    }
    EXPECT_EQ(ProgramClock().Lasting(10s), 10s);
}

} // namespace
} // namespace orvek
