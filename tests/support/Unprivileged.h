#pragma once
// Runs one test of the same executable again in a child process as an unprivileged user, so that
// file permissions hold even when the suite runs as root. The child finds ORVEK_CHILD_TEST set in
// its environment.
//
// The test that runs in the child is declared with ORVEK_CHILD_TEST instead of TEST: it exists
// only in the child run, so an ordinary run neither lists it nor reports it as skipped.
//
//   ORVEK_CHILD_TEST(StartUpChild, Unreadable) { ... }            // the checks, in the child
//   TEST(StartUp, Unreadable) {
//       EXPECT_EQ(RunTestUnprivileged("StartUpChild.Unreadable"), 0);
//   }

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace orvek::test {

// True inside the child run.
bool InChildRun();
// Runs the named test (a --gtest_filter pattern) as user 65534 when root, or as the same user
// otherwise; returns the child's exit status (0 when its test passed; 99 when the filter
// named no test of ORVEK_CHILD_TEST).
int RunTestUnprivileged(const std::string& filter);

// Registers a test with the framework inside the child run only; returns whether it did.
bool RegisterChildTest(const char* suite, const char* name, const char* file, int line,
                       std::function<::testing::Test*()> factory);

} // namespace orvek::test

#define ORVEK_CHILD_TEST(suite, name)                                                              \
    class suite##_##name##_ChildTest final : public ::testing::Test {                              \
        void TestBody() override;                                                                  \
    };                                                                                             \
    [[maybe_unused]] static const bool suite##_##name##_child_registered =                         \
        ::orvek::test::RegisterChildTest(                                                          \
            #suite, #name, __FILE__, __LINE__,                                                     \
            []() -> ::testing::Test* { return new suite##_##name##_ChildTest; });                  \
    void suite##_##name##_ChildTest::TestBody()
