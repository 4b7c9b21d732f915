#pragma once
// Runs one test of the same executable again in a child process as an unprivileged user, so that
// file permissions hold even when the suite runs as root. The child test finds ORVEK_CHILD_TEST
// set in its environment.

#include <string>

namespace orvek::test {

// True inside the child run.
bool InChildRun();
// Runs the named test (a --gtest_filter pattern) as user 65534 when root, or as the same user
// otherwise; returns the child's exit status (0 when its test passed).
int RunTestUnprivileged(const std::string& filter);

} // namespace orvek::test
