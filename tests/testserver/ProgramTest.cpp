// The program orvek-testserver as the demo and end-to-end runs start it: it listens where it
// says, serves the demo site, writes an upload to its output folder and stops on SIGTERM.

#include "ServerClient.h"

#include "platform/Text.h"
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
                                     dir.File("record.txt")};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The log lines go to a file, to be read for codes.
    const std::string logFile = dir.File("log.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    int port = 0;
    for (int i = 0; i < 500 && port == 0; ++i) {
        const std::string text = test::FileExists(portFile) ? test::ReadFile(portFile) : "";
        if (!text.empty() && text.back() == '\n')
            port = std::stoi(text);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(port, 0) << "the program never said where it listens";

    Transport().Reset();
    const sock::TSocket link = OpenLink(false, "127.0.0.1", port, 5);
    ASSERT_TRUE(Transport().LinkOpen());
    // The intro text shows the demo codes: the record must not.
    EXPECT_NE(test::CallNone(link, "KQN INTRO MSG").Data.find("UPLOAD99"), std::string::npos);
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
    EXPECT_EQ(test::ReadFile(dir.File("upload-001.txt")), "ISA*00*~\r\nIEA*1~\r\n");
    const std::string record = UpperCase(test::ReadFile(dir.File("record.txt")));
    const std::string log = UpperCase(test::ReadFile(logFile));
    EXPECT_NE(record.find("KQN INTRO MSG"), std::string::npos) << record;
    EXPECT_NE(log.find("HANDSHAKE FROM"), std::string::npos) << log;
    const testserver::Site demo = testserver::LoadSite(ORVEK_TESTSERVER_DEMO_SITE);
    for (const auto& user : demo.Users) {
        std::vector<std::string> secrets = {user.AccessCode, user.VerifyCode};
        for (const auto* list : {&user.AppHandles, &user.Tokens, &user.MappingTokens})
            secrets.insert(secrets.end(), list->begin(), list->end());
        for (const auto& secret : secrets) {
            EXPECT_EQ(record.find(UpperCase(secret)), std::string::npos) << secret << "\n"
                                                                         << record;
            EXPECT_EQ(log.find(UpperCase(secret)), std::string::npos) << secret << "\n" << log;
        }
    }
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
