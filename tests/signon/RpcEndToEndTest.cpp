// orvek-rpc end to end: the real program against the orvek-testserver program over 127.0.0.1,
// codes from a pipe and from a terminal, result lines, broker errors and usage errors.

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
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvek {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kLimitMs = 10000; // a hung program fails the test instead of blocking it

struct Outcome {
    int Status = -1; // exit status, or -1 when it did not exit by itself
    std::string Out;
    std::string Err;
};

std::vector<char*> Argv(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

int WaitExit(pid_t pid, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Runs the program with the input on a pipe and collects what it writes.
Outcome RunProgram(std::vector<std::string> args, const std::string& input) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = 0;
    auto argv = Argv(args);
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    Outcome outcome;
    if (spawned == 0) {
        [[maybe_unused]] const auto w = ::write(in[1], input.data(), input.size());
    }
    ::close(in[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return outcome;
    }
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&outcome.Out, &outcome.Err};
    int open = 2;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
    while (open > 0 && std::chrono::steady_clock::now() < until) {
        if (::poll(fds, 2, 100) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0)
                continue;
            char buffer[4096];
            const auto n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const auto& f : fds)
        if (f.fd >= 0)
            ::close(f.fd);
    outcome.Status = WaitExit(pid, 1000);
    return outcome;
}

// The stand-in server as a program, on a port the system picks.
class ServerProgram {
public:
    explicit ServerProgram(const test::TempDir& dir)
        : portFile_(dir.File("port")), record_(dir.File("record.txt")) {
        std::vector<std::string> args = {ORVEK_TESTSERVER, "--port",   "0",     "--port-file",
                                         portFile_,        "--record", record_, "--quiet"};
        auto argv = Argv(args);
        posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (port_.empty() && std::chrono::steady_clock::now() < until) {
            std::ifstream file(portFile_);
            std::getline(file, port_);
            if (port_.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~ServerProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            WaitExit(pid_, 3000);
        }
    }
    ServerProgram(const ServerProgram&) = delete;
    ServerProgram& operator=(const ServerProgram&) = delete;

    const std::string& Port() const { return port_; }
    std::string Record() const { return test::ReadFile(record_); }

private:
    std::string portFile_;
    std::string record_;
    pid_t pid_ = -1;
    std::string port_;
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

    // Both runs ended with the good-bye; the codes went out scrambled only.
    const std::string record = server.Record();
    EXPECT_THAT(record, HasSubstr("session 1 #BYE#"));
    EXPECT_THAT(record, HasSubstr("session 2 #BYE#"));
    EXPECT_THAT(record, Not(HasSubstr("UPLOAD99")));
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
    };
    for (const auto& args : cases) {
        const Outcome o = RunProgram(args, "DEMO1234;UPLOAD99\n");
        EXPECT_EQ(o.Status, 2) << args.back();
        EXPECT_THAT(o.Err, HasSubstr("Usage: orvek-rpc")) << args.back();
    }
    // No codes on standard input.
    const Outcome none = RunProgram(Rpc({"KQN GET USER INFO"}), "");
    EXPECT_EQ(none.Status, 2);
    EXPECT_THAT(server.Record(), Not(HasSubstr("#HANDSHAKE#")));
}

TEST_F(RpcEndToEndTest, CodesFromATerminalAreNotEchoed) {
    int master = -1;
    std::vector<std::string> args = Rpc({"KQN GET USER INFO"});
    auto argv = Argv(args);
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    std::string seen;
    const auto readUntil = [&](const std::string& text) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
        while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[1024];
            const auto n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            seen.append(buffer, static_cast<std::size_t>(n));
        }
        return seen.find(text) != std::string::npos;
    };
    const auto type = [&](const std::string& text) {
        [[maybe_unused]] const auto w = ::write(master, text.data(), text.size());
    };
    EXPECT_TRUE(readUntil("Access code: ")) << seen;
    type("DEMO1234\n");
    EXPECT_TRUE(readUntil("Verify code: ")) << seen;
    type("UPLOAD99\n");
    EXPECT_TRUE(readUntil("DEMO,PHARMACIST")) << seen;
    readUntil("\x04never"); // the rest, up to the end
    ::close(master);
    EXPECT_EQ(WaitExit(pid, 3000), 0);
    EXPECT_THAT(seen, Not(HasSubstr("DEMO1234")));
    EXPECT_THAT(seen, Not(HasSubstr("UPLOAD99")));
}

} // namespace
} // namespace orvek
