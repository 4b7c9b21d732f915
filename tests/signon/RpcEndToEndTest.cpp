// orvek-rpc end to end: the real program against the orvek-testserver program over 127.0.0.1,
// codes from a pipe and from a terminal, result lines, broker errors and usage errors.

#include "tests/support/Programs.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace orvek {
namespace {

using test::WaitExit;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kLimitMs = 10000; // a hung program fails the test instead of blocking it

using Outcome = test::ProgramRun;

std::vector<char*> Argv(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// Runs the program with the input on its standard input and collects what it writes.
Outcome RunProgram(const std::vector<std::string>& args, const std::string& input) {
    return test::RunProgram(args, input, kLimitMs);
}

// The stand-in server as a program, on a port the system picks.
class ServerProgram {
public:
    explicit ServerProgram(const test::TempDir& dir)
        : record_(dir.File("record.txt")),
          program_(ORVEK_TESTSERVER, dir.Path(), {"--record", record_, "--quiet"}) {}

    std::string Port() const { return program_.Port() > 0 ? std::to_string(program_.Port()) : ""; }
    std::string Record() const { return test::ReadFile(record_); }

private:
    std::string record_;
    test::ServerProgram program_;
};

class RpcEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(server.Port().empty()) << "the server did not start"; }

    std::vector<std::string> Rpc(std::vector<std::string> rest) {
        std::vector<std::string> args = {ORVEK_RPC, "--server", "127.0.0.1", "--port",
                                         server.Port()};
        args.insert(args.end(), rest.begin(), rest.end());
        return args;
    }

    test::TempDir dir;
    test::ScopedEnv hklm{"ORVEK_HKLM", dir.File("HKEY_LOCAL_MACHINE.reg")};
    test::ScopedEnv hkcu{"ORVEK_HKCU", dir.File("HKEY_CURRENT_USER.reg")};
    ServerProgram server{dir};
};

TEST_F(RpcEndToEndTest, SignsOnCallsAndSaysGoodBye) {
    const Outcome upload = RunProgram(Rpc({"--context", "ZRM GUI UPLOAD", "--time-limit", "5",
                                           "ZRM UPLOAD", "--list", "--entry", "0=KEY"}),
                                      "DEMO1234;UPLOAD99\n");
    EXPECT_EQ(upload.Status, 0) << upload.Err;
    EXPECT_EQ(upload.Out, "1\n");
    EXPECT_EQ(upload.Err, "");

    const Outcome user = RunProgram(Rpc({"KQN GET USER INFO"}), "DEMO1234;UPLOAD99\n");
    EXPECT_EQ(user.Status, 0) << user.Err;
    EXPECT_THAT(user.Out, ::testing::StartsWith("1001\nDEMO,PHARMACIST\n"));

    // Both runs ended with the good-bye.
    const std::string record = server.Record();
    EXPECT_THAT(record, HasSubstr("session 1 #BYE#"));
    EXPECT_THAT(record, HasSubstr("session 2 #BYE#"));
}

TEST_F(RpcEndToEndTest, NeverPrintsTheCodes) {
    // What the program itself writes, in every outcome that shows text: results, the debug
    // mode's messages, a refused sign-on and a failed call.
    const std::vector<std::pair<std::vector<std::string>, std::string>> runs = {
        {Rpc({"--debug", "KQN GET USER INFO"}), "DEMO1234;UPLOAD99\n"},
        {Rpc({"--debug", "ZZ NO SUCH"}), "DEMO1234;UPLOAD99\n"},
        {Rpc({"KQN GET USER INFO"}), "DEMO1234;NOTTHIS1\n"},
        {Rpc({"KQN GET USER INFO"}), "NOTTHIS2;UPLOAD99\n"},
        {Rpc({"KQN GET USER INFO"}), "MULTI001;MULTI002\n"}, // no division chosen
    };
    for (const auto& [args, input] : runs) {
        const Outcome o = RunProgram(args, input);
        EXPECT_NE(o.Status, -1) << input;
        EXPECT_FALSE(o.Out.empty() && o.Err.empty()) << input; // there was text to look at
        for (const char* code :
             {"DEMO1234", "UPLOAD99", "NOTTHIS1", "NOTTHIS2", "MULTI001", "MULTI002"}) {
            EXPECT_THAT(o.Out, Not(HasSubstr(code))) << input;
            EXPECT_THAT(o.Err, Not(HasSubstr(code))) << input;
        }
    }
}

TEST_F(RpcEndToEndTest, TheDivisionOptionChoosesAmongSeveral) {
    const Outcome chosen =
        RunProgram(Rpc({"--division", "501", "KQN GET USER INFO"}), "MULTI001;MULTI002\n");
    EXPECT_EQ(chosen.Status, 0) << chosen.Err;
    EXPECT_THAT(chosen.Out, ::testing::StartsWith("1003\nMULTI,DIVISION\nDivision Multi\n501\n"));

    const Outcome none = RunProgram(Rpc({"KQN GET USER INFO"}), "MULTI001;MULTI002\n");
    EXPECT_EQ(none.Status, 1);
    EXPECT_THAT(none.Err, HasSubstr("Sign-on was not completed.\nNo Division Selected"));

    const Outcome unknown =
        RunProgram(Rpc({"--division", "777", "KQN GET USER INFO"}), "MULTI001;MULTI002\n");
    EXPECT_EQ(unknown.Status, 1);
    EXPECT_THAT(unknown.Err, HasSubstr("Invalid Division"));

    const Outcome help = RunProgram({ORVEK_RPC, "--help"}, "");
    EXPECT_EQ(help.Status, 0);
    EXPECT_THAT(help.Out, HasSubstr("[--division N]"));
    EXPECT_THAT(help.Out, HasSubstr("--division N (its number)"));
}

TEST_F(RpcEndToEndTest, BrokerErrorsGoToStandardErrorWithStatusOne) {
    const Outcome wrong = RunProgram(Rpc({"KQN GET USER INFO"}), "DEMO1234;NOTTHIS1\n");
    EXPECT_EQ(wrong.Status, 1);
    EXPECT_EQ(wrong.Out, "");
    EXPECT_THAT(wrong.Err, HasSubstr("Sign-on was not completed.\nInvalid Access/Verify Codes"));
    EXPECT_THAT(wrong.Err, Not(HasSubstr("NOTTHIS1")));

    const Outcome unknown = RunProgram(Rpc({"ZZ NO SUCH"}), "DEMO1234;UPLOAD99\n");
    EXPECT_EQ(unknown.Status, 1);
    EXPECT_THAT(unknown.Err, HasSubstr("doesn't exist"));

    const Outcome context =
        RunProgram(Rpc({"--context", "NOT ALLOWED", "KQN GET USER INFO"}), "DEMO1234;UPLOAD99\n");
    EXPECT_EQ(context.Status, 1);
    EXPECT_THAT(context.Err, HasSubstr("NOT ALLOWED"));

    const Outcome refused =
        RunProgram({ORVEK_RPC, "--server", "127.0.0.1", "--port", "1", "X"}, "DEMO1234;UPLOAD99\n");
    EXPECT_EQ(refused.Status, 1);
    EXPECT_THAT(refused.Err, HasSubstr("WSAECONNREFUSED"));
}

TEST_F(RpcEndToEndTest, UsageErrorsHaveStatusTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {ORVEK_RPC, "--port", "9200", "X"},
        {ORVEK_RPC, "--server", "127.0.0.1", "X"},
        {ORVEK_RPC, "--server", "127.0.0.1", "--port", "http", "X"},
        {ORVEK_RPC, "--server", "127.0.0.1", "--port", "70000", "X"},
        {ORVEK_RPC, "--server", "127.0.0.1", "--port", "9200"},
        {ORVEK_RPC, "--server", "127.0.0.1", "--port", "9200", "X", "--entry", "A=1"},
        {ORVEK_RPC, "--server", "127.0.0.1", "--port", "9200", "X", "--list", "--entry", "=1"},
        {ORVEK_RPC, "--server", "127.0.0.1", "--port", "9200", "X", "Y"},
        {ORVEK_RPC, "--server", "127.0.0.1", "--port", "9200", "X", "--access", "A"},
        {ORVEK_RPC, "--server", "127.0.0.1", "--port", "9200", "X", "--division", ""},
        {ORVEK_RPC, "--server", "127.0.0.1", "--port", "9200", "X", "--division"},
    };
    for (const auto& args : cases) {
        const Outcome o = RunProgram(args, "DEMO1234;UPLOAD99\n");
        EXPECT_EQ(o.Status, 2) << args.back();
        EXPECT_THAT(o.Err, HasSubstr("Usage: orvek-rpc")) << args.back();
    }
    // No codes on standard input: the set-up asks for them, and none are sent.
    const Outcome none = RunProgram(Rpc({"KQN GET USER INFO"}), "");
    EXPECT_EQ(none.Status, 2);
    EXPECT_THAT(server.Record(), HasSubstr("KQN SIGNON SETUP"));
    EXPECT_THAT(server.Record(), Not(HasSubstr("KQN AV CODE")));
}

// The program on a terminal of its own, read and typed at through the terminal's other side.
class Terminal {
public:
    // Started as a shell starts a job: in a process group of its own in the terminal's
    // foreground, under a small stand-in shell (the terminal's session leader). When the job
    // stops, the stand-in does what a shell does: it takes the terminal back and puts echo on,
    // says "[stopped]", then gives the terminal back and continues the job.
    explicit Terminal(std::vector<std::string> args) {
        auto argv = Argv(args);
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ != 0)
            return;
        ::signal(SIGTTOU, SIG_IGN);
        const pid_t job = ::fork();
        if (job == 0) {
            ::setpgid(0, 0);
            ::tcsetpgrp(STDIN_FILENO, ::getpid());
            ::signal(SIGTTOU, SIG_DFL);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::setpgid(job, job);
        ::tcsetpgrp(STDIN_FILENO, job);
        int status = 0;
        while (::waitpid(job, &status, WUNTRACED) == job && WIFSTOPPED(status)) {
            ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
            termios shell{};
            ::tcgetattr(STDIN_FILENO, &shell);
            shell.c_lflag |= ECHO;
            ::tcsetattr(STDIN_FILENO, TCSANOW, &shell);
            static const char stopped[] = "[stopped]\r\n";
            [[maybe_unused]] const auto w = ::write(STDOUT_FILENO, stopped, sizeof stopped - 1);
            ::tcsetpgrp(STDIN_FILENO, job);
            ::kill(-job, SIGCONT);
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
    }
    ~Terminal() {
        if (master_ >= 0)
            ::close(master_);
        if (pid_ > 0)
            test::WaitExit(pid_, 1000);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool Started() const { return pid_ > 0 && master_ >= 0; }

    // Reads until the text has appeared `times` times in all that was shown, or the time is up.
    bool ReadUntil(const std::string& text, int times = 1, int ms = kLimitMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (Count(text) < times && std::chrono::steady_clock::now() < until) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buffer[1024];
            const auto n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            seen.append(buffer, static_cast<std::size_t>(n));
        }
        return Count(text) >= times;
    }
    void Type(const std::string& text) {
        [[maybe_unused]] const auto w = ::write(master_, text.data(), text.size());
    }
    // Reads the rest and returns the exit status (-1 when the program did not end).
    int Finish() {
        ReadUntil("\x04never");
        ::close(master_);
        master_ = -1;
        const int status = test::WaitExit(pid_, 3000);
        pid_ = -1;
        return status;
    }

    std::string seen; // everything the terminal showed

private:
    int Count(const std::string& text) const {
        int count = 0;
        for (auto at = seen.find(text); at != std::string::npos; at = seen.find(text, at + 1))
            ++count;
        return count;
    }

    int master_ = -1;
    pid_t pid_ = -1;
};

TEST_F(RpcEndToEndTest, CodesFromATerminalAreNotEchoed) {
    Terminal tty(Rpc({"KQN GET USER INFO"}));
    ASSERT_TRUE(tty.Started());
    EXPECT_TRUE(tty.ReadUntil("Access code: ")) << tty.seen;
    tty.Type("DEMO1234\n");
    EXPECT_TRUE(tty.ReadUntil("Verify code: ")) << tty.seen;
    tty.Type("UPLOAD99\n");
    EXPECT_TRUE(tty.ReadUntil("DEMO,PHARMACIST")) << tty.seen;
    EXPECT_EQ(tty.Finish(), 0);
    EXPECT_THAT(tty.seen, Not(HasSubstr("DEMO1234")));
    EXPECT_THAT(tty.seen, Not(HasSubstr("UPLOAD99")));
}

TEST_F(RpcEndToEndTest, EchoStaysOffAcrossCtrlZAndContinue) {
    Terminal tty(Rpc({"KQN GET USER INFO"}));
    ASSERT_TRUE(tty.Started());
    EXPECT_TRUE(tty.ReadUntil("Access code: ")) << tty.seen;
    tty.Type("DEMO1234\n");
    EXPECT_TRUE(tty.ReadUntil("Verify code: ")) << tty.seen;
    tty.Type("\x1a"); // Ctrl-Z
    EXPECT_TRUE(tty.ReadUntil("[stopped]")) << tty.seen;
    // Continued: echo off again, and the prompt once more.
    EXPECT_TRUE(tty.ReadUntil("Verify code: ", 2, 3000)) << tty.seen;
    tty.Type("UPLOAD99\n");
    EXPECT_TRUE(tty.ReadUntil("DEMO,PHARMACIST")) << tty.seen;
    EXPECT_EQ(tty.Finish(), 0);
    EXPECT_THAT(tty.seen, Not(HasSubstr("DEMO1234")));
    EXPECT_THAT(tty.seen, Not(HasSubstr("UPLOAD99")));
}

} // namespace
} // namespace orvek
