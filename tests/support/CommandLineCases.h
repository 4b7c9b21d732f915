#pragma once
// The table tests of the tools' command lines: each case is the arguments and what the parser
// makes of them, shown as text, or "error: " and the usage error's message.

#include "platform/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvek::test {

struct CommandLineCase {
    std::vector<std::string> args;
    std::string expected;
};

// Checks every case: `read` parses the arguments and returns its result as text.
template <class Read> void ExpectReadings(const std::vector<CommandLineCase>& cases, Read&& read) {
    for (const auto& c : cases) {
        std::string got;
        try {
            got = read(c.args);
        } catch (const cli::UsageError& e) {
            got = "error: " + e.Message;
        }
        std::string shown;
        for (const auto& a : c.args)
            shown += "'" + a + "' ";
        EXPECT_EQ(got, c.expected) << shown;
    }
}

} // namespace orvek::test
