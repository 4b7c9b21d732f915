// The program orvek-testserver as the demo and end-to-end runs start it: it listens where it
// says, serves the demo site, writes an upload to its output folder and stops on SIGTERM.

#include "ServerClient.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orvek {
namespace {

using test::CallList;
using test::CallLiteral;

TEST(Program, ServesTheDemoSiteAndStopsOnSigterm) {
    test::TempDir dir;
    const std::string portFile = dir.File("port");
    std::vector<std::string> args = {ORVEK_TESTSERVER_PROGRAM,
                                     "--port",
                                     "0",
                                     "--port-file",
                                     portFile,
                                     "--out",
                                     dir.Path(),
                                     "--record",
                                     dir.File("record.txt"),
                                     "--quiet"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);

    int port = 0;
    for (int i = 0; i < 500 && port == 0; ++i) {
        const std::string text = test::FileExists(portFile) ? test::ReadFile(portFile) : "";
        if (!text.empty() && text.back() == '\n')
            port = std::stoi(text);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(port, 0) << "the program never said where it listens";

    Transport() = TransportState{};
    const sock::TSocket link = OpenLink(false, "127.0.0.1", port, 5);
    ASSERT_TRUE(Transport().LinkOpen);
    EXPECT_EQ(
        test::Lines(CallLiteral(link, "KQN AV CODE", ScrambleText("DEMO1234;UPLOAD99"))).at(0),
        "1001");
    CallLiteral(link, "HVN CREATE CONTEXT", ScrambleText("ZRM GUI UPLOAD"));
    EXPECT_EQ(CallList(link, "ZRM UPLOAD", {{"0", "KEY"}}).Data, "1");
    CallList(link, "ZRM UPLOAD", {{"0", "0^ISA*00*~"}, {"1", "1^IEA*1~"}});
    CallList(link, "ZRM UPLOAD", {{"0", "******"}});
    CloseLink(link);

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test::ReadFile(dir.File("upload-001.txt")), "ISA*00*~\r\nIEA*1~");
    EXPECT_EQ(test::ReadFile(dir.File("record.txt")).find("UPLOAD99"), std::string::npos);
}

TEST(Program, RefusesAnUnknownOption) {
    std::vector<std::string> args = {ORVEK_TESTSERVER_PROGRAM, "--no-such-option"};
    std::vector<char*> argv = {args[0].data(), args[1].data(), nullptr};
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

} // namespace
} // namespace orvek
