// The stand-in proxy's command line, and its bound on the whole time of a request: a client
// that drips a byte now and then is let go at the bound as one that sends nothing is.

#include "tests/sso/ProxyProcess.h"
#include "tools/authproxy/ProxyArguments.h"

#include "tests/support/CommandLineCases.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace orvek {
namespace {

using Args = std::vector<std::string>;

// "port bind account mode delay limit".
std::string Show(const authproxy::ProxyArguments& a) {
    static const char* const kModes[] = {"normal", "unmapped", "fail", "never-answer"};
    return std::to_string(a.Port) + " " + a.Bind + " " + a.Answering.account + " " +
           kModes[static_cast<int>(a.Answering.mode)] + a.Answering.failureText + " " +
           std::to_string(
               std::chrono::duration_cast<std::chrono::seconds>(a.Answering.delay).count()) +
           " " + std::to_string(a.RequestLimit.count());
}

TEST(ProxyArguments, EachOptionAndEachUsageError) {
    const std::vector<test::CommandLineCase> cases = {
        {{}, "9300 127.0.0.1 ann normal 0 10"},
        {{"--port=0", "--bind", "0.0.0.0", "--account=bob", "--delay", "2"},
         "0 0.0.0.0 bob normal 2 10"},
        {{"--fail=no such user", "--request-limit=3"}, "9300 127.0.0.1 ann failno such user 0 3"},
        {{"--unmapped"}, "9300 127.0.0.1 ann unmapped 0 10"},
        {{"--unmapped", "--never-answer"},
         "error: --unmapped, --fail and --never-answer exclude each other"},
        {{"--port", "65536"}, "error: --port needs a whole number from 0 to 65535, not '65536'"},
        {{"--request-limit", "0"},
         "error: --request-limit needs a whole number from 1 to 3600, not '0'"},
        {{"--delay"}, "error: --delay needs a value"},
        {{"stray"}, "error: unexpected argument 'stray'"},
        {{"--token", "x"}, "error: unknown option --token"},
    };
    test::ExpectReadings(cases, [](const Args& args) {
        return Show(authproxy::ParseProxyArguments(args, 9300, "ann"));
    });
}

TEST(ProxyProgram, ARequestThatDripsIsCutAtTheWholeRequestsBound) {
    test::ProxyProcess proxy({"--request-limit", "1"});
    ASSERT_GT(proxy.Port(), 0);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(proxy.Port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    // A byte every 200 ms, well within the 10 s a single read may wait; never a line end.
    for (int i = 0; i < 15 && !closed; ++i) {
        ::send(fd, "1", 1, MSG_NOSIGNAL);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) == 1) {
            char byte = 0;
            closed = ::recv(fd, &byte, 1, 0) <= 0;
        }
    }
    const auto took = std::chrono::steady_clock::now() - start;
    ::close(fd);
    EXPECT_TRUE(closed) << "the proxy still holds the request after 3 s";
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_NE(proxy.Log().find("not complete within 1 s, connection closed"), std::string::npos)
        << proxy.Log();
}

} // namespace
} // namespace orvek
