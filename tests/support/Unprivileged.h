#pragma once
// Runs one test of the same executable again in a child process as an unprivileged user, so that
// file permissions hold even when the suite runs as root. The child finds ORVEK_CHILD_TEST set in
// its environment.
//
// The test that runs in the child is declared with ORVEK_CHILD_TEST (ORVEK_CHILD_TEST_F with a
// fixture) instead of TEST (TEST_F): it exists only in the child run, so an ordinary run neither
// lists it nor reports it as skipped.
//
//   ORVEK_CHILD_TEST(StartUpChild, Unreadable) { ... }            // the checks, in the child
//   TEST(StartUp, Unreadable) {
//       EXPECT_EQ(RunTestUnprivileged("StartUpChild.Unreadable"), 0);
//   }

#include <gtest/gtest.h>

#include <string>

namespace orvek::test {

// True inside the child run.
bool InChildRun();
// Runs the named test (a --gtest_filter pattern) as user 65534 when root, or as the same user
// otherwise; returns the child's exit status (0 when its test passed; 99 when the filter
// named no test of ORVEK_CHILD_TEST).
int RunTestUnprivileged(const std::string& filter);

// Tells the parent run that a child test has started.
void SayChildTestStarted();

// Registers a test with the framework inside the child run only; returns whether it did. The
// factory's type names the fixture, as the framework's own registration does.
template <class Fixture>
bool RegisterChildTest(const char* suite, const char* name, const char* file, int line,
                       Fixture* (*factory)()) {
    if (!InChildRun())
        return false;
    ::testing::RegisterTest(suite, name, nullptr, nullptr, file, line, [factory]() -> Fixture* {
        SayChildTestStarted();
        return factory();
    });
    return true;
}

} // namespace orvek::test

// A test that exists in the child run only; ORVEK_CHILD_TEST_F uses a fixture, as TEST_F does.
#define ORVEK_CHILD_TEST(suite, name) ORVEK_CHILD_TEST_IMPL_(suite, name, ::testing::Test)
#define ORVEK_CHILD_TEST_F(fixture, name) ORVEK_CHILD_TEST_IMPL_(fixture, name, fixture)

#define ORVEK_CHILD_TEST_IMPL_(suite, name, parent)                                                \
    class suite##_##name##_ChildTest final : public parent {                                       \
        void TestBody() override;                                                                  \
    };                                                                                             \
    [[maybe_unused]] static const bool suite##_##name##_child_registered =                         \
        ::orvek::test::RegisterChildTest<parent>(                                                  \
            #suite, #name, __FILE__, __LINE__,                                                     \
            []() -> parent* { return new suite##_##name##_ChildTest; });                           \
    void suite##_##name##_ChildTest::TestBody()
