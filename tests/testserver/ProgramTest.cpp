// The program orvek-testserver as the demo and end-to-end runs start it: it listens where it
// says, serves the demo site, writes an upload to a folder it creates, refuses bad options with
// a reason, and stops on SIGTERM within a second whatever its sessions are doing. And
// orvek-rpc against it shows why a locked account may not sign on.

#include "RawClient.h"
#include "ServerClient.h"

#include "platform/Text.h"
#include "tests/support/Programs.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace orvek {
namespace {

using namespace std::string_literals;
using test::CallList;
using test::CallLiteral;
using Clock = std::chrono::steady_clock;

// A program with its standard input from `input` and its standard error in a file.
pid_t Spawn(const std::vector<std::string>& args, const std::string& errFile, int input = -1,
            int output = -1) {
    test::ProgramIo io;
    io.input = input;
    io.output = output;
    io.errorFile = errFile;
    return test::StartProgram(args, io);
}

// The stand-in server program on a port the system picks, its standard error in the folder.
class ServerProgram {
public:
    ServerProgram(const test::TempDir& dir, const std::vector<std::string>& more)
        : dir_(dir), program_(ORVEK_TESTSERVER_PROGRAM, dir.Path(), more, LogTo(dir)) {}

    int Port() const { return program_.Port(); }
    std::string Log() const { return test::ReadFile(dir_.File("log.txt")); }
    // SIGTERM; the exit status, or -1 when it did not end within the time.
    int Terminate(int ms) { return program_.Stop(ms); }

private:
    // Static, because it is called from the initializer list before the object is complete. The
    // file name must stay the one Log() reads.
    static test::ProgramIo LogTo(const test::TempDir& dir) {
        test::ProgramIo io;
        io.errorFile = dir.File("log.txt");
        return io;
    }

    // Held by reference: the folder must be declared before the program and outlive it, as the log
    // is written and read there.
    const test::TempDir& dir_;
    test::ServerProgram program_;
};

TEST(Program, ServesTheDemoSiteAndStopsOnSigterm) {
    test::TempDir dir;
    // Neither level exists yet, so the program has to create uploads as well as today.
    const std::string out = dir.File("uploads/today");
    ServerProgram program(dir, {"--out", out, "--record", dir.File("record.txt")});
    ASSERT_GT(program.Port(), 0) << "the program never said where it listens";
    EXPECT_TRUE(test::FileExists(out)) << "the output folder is created";

    Transport().Reset();
    const sock::TSocket link = OpenLink(false, "127.0.0.1", program.Port(), 5);
    ASSERT_TRUE(Transport().LinkOpen());
    // The intro text shows the demo codes: the record must not.
    EXPECT_NE(test::CallNone(link, "KQN INTRO MSG").Data.find("UPLOAD99"), std::string::npos);
    EXPECT_EQ(
        test::Lines(CallLiteral(link, "KQN AV CODE", ScrambleText("DEMO1234;UPLOAD99"))).at(0),
        "1001");
    // The order matters: sign-on, then the context, then the upload calls, of which KEY opens the
    // upload, the numbered entries carry its lines and ****** closes it.
    CallLiteral(link, "HVN CREATE CONTEXT", ScrambleText("ZRM GUI UPLOAD"));
    EXPECT_EQ(CallList(link, "ZRM UPLOAD", {{"0", "KEY"}}).Data, "1");
    CallList(link, "ZRM UPLOAD", {{"0", "0^ISA*00*~"}, {"1", "1^IEA*1~"}});
    CallList(link, "ZRM UPLOAD", {{"0", "******"}});
    CloseLink(link);

    // The program has ended before its files are read, so the upload, the record and the log are
    // complete.
    EXPECT_EQ(program.Terminate(5000), 0);
    // The number and the ^ are cut off and CR LF is added: 0^ISA*00*~ is stored as ISA*00*~ and a
    // line end.
    EXPECT_EQ(test::ReadFile(out + "/upload-001.txt"), "ISA*00*~\r\nIEA*1~\r\n");
    // Record, log and codes are all put in capitals, so a code written in another case is found
    // too.
    const std::string record = UpperCase(test::ReadFile(dir.File("record.txt")));
    const std::string log = UpperCase(program.Log());
    EXPECT_NE(record.find("KQN INTRO MSG"), std::string::npos) << record;
    EXPECT_NE(log.find("HANDSHAKE FROM"), std::string::npos) << log;
    EXPECT_EQ(log.find("VIOLATION"), std::string::npos) << log;
    // The codes to look for come from the site file itself, so a user added there is covered
    // without a change here.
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

struct OptionCase {
    std::vector<std::string> args;
    std::string why;
};

TEST(Program, RefusesABadOptionAndSaysWhy) {
    // A value may follow its option as the next argument or after =, and both forms are tried.
    // 9200abc shows that a number with a tail is refused, not cut to 9200. /proc takes no new
    // folder, even from root.
    const OptionCase cases[] = {
        {{"--port", "99999"}, "--port needs a whole number from 0 to 65535, not '99999'"},
        {{"--port", "-1"}, "--port needs a whole number from 0 to 65535, not '-1'"},
        {{"--port", "9200abc"}, "--port needs a whole number from 0 to 65535, not '9200abc'"},
        {{"--port", ""}, "--port needs a whole number from 0 to 65535, not ''"},
        {{"--port"}, "--port needs a value"},
        {{"--no-such-option"}, "unknown option --no-such-option"},
        {{"--port", "0", "--bind", "1.2.3"}, "bad bind address 1.2.3"},
        {{"--port", "0", "--site", "/no/such/site.ini"}, "/no/such/site.ini: cannot be read"},
        {{"--port", "0", "--out", "/proc/orvek-uploads"},
         "cannot create the output folder /proc/orvek-uploads"},
        {{"--fault", "ZRM UPLOAD=explode"}, "unknown fault item 'explode'"},
        {{"--port=0", "--idle-limit=-5"},
         "--idle-limit needs a whole number from 0 to 86400, not '-5'"},
        {{"--port=0", "--quiet=no"}, "--quiet takes no value"},
        {{"--port=0", "stray"}, "unexpected argument 'stray'"},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        std::vector<std::string> args = {ORVEK_TESTSERVER_PROGRAM};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const pid_t pid = Spawn(args, dir.File("err.txt"));
        ASSERT_GT(pid, 0);
        // A refused option ends the program with status 2; one that took the option would go on
        // serving.
        EXPECT_EQ(test::WaitExit(pid, 5000), 2) << c.why;
        EXPECT_NE(test::ReadFile(dir.File("err.txt")).find(c.why), std::string::npos)
            << test::ReadFile(dir.File("err.txt"));
    }
}

TEST(EveryProgram, SaysItsVersionAndHowToUseIt) {
    const std::pair<const char*, const char*> programs[] = {
        {"kestrane-upload", ORVEK_APP_PROGRAM},
        {"orvek-rpc", ORVEK_RPC_PROGRAM},
        {"orvek-testserver", ORVEK_TESTSERVER_PROGRAM},
        {"orvek-authproxy", ORVEK_AUTHPROXY_PROGRAM},
    };
    for (const auto& [name, path] : programs) {
        const test::ProgramRun version = test::RunProgram({path, "--version"}, std::nullopt);
        EXPECT_EQ(version.Status, 0) << name;
        EXPECT_EQ(version.Out, std::string(name) + " " ORVEK_VERSION "\n");
        const test::ProgramRun help = test::RunProgram({path, "--help"}, std::nullopt);
        EXPECT_EQ(help.Status, 0) << name;
        // rfind with start position 0 can match only at the very beginning, so this checks how the
        // help text starts.
        EXPECT_EQ(help.Out.rfind("Usage: " + std::string(name), 0), 0u) << help.Out;
        EXPECT_NE(help.Out.find("--version"), std::string::npos) << help.Out;
        EXPECT_EQ(help.Err, "") << name;
    }
}

// One state the server is stopped in. Nothing still connects but sends no byte; Handshake sends
// the handshake and leaves its answer unread; Call has a full link with one request sent;
// CallAndRead also takes in the reply.
struct StopCase {
    const char* name;
    std::string fault; // --fault value, empty for none
    enum { Nothing, Handshake, Call, CallAndRead } client;
};

// GoogleTest finds this by argument type and prints the name in its messages in place of the raw
// bytes of the struct.
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class StopsOnSigterm : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopsOnSigterm, WithinASecond) {
    const StopCase& c = GetParam();
    test::TempDir dir;
    std::vector<std::string> more = {"--quiet"};
    if (!c.fault.empty())
        more.insert(more.end(), {"--fault", c.fault});
    ServerProgram program(dir, more);
    ASSERT_GT(program.Port(), 0);

    int fd = -1;
    std::atomic<bool> reading{true};
    std::thread reader;
    if (c.client == StopCase::Nothing) {
        fd = test::ConnectTo(program.Port());
    } else if (c.client == StopCase::Handshake) {
        fd = test::RawLink(program.Port(), true);
    } else {
        fd = test::RawLink(program.Port());
        // Checked before the thread starts: a fatal check returns from the test, and destroying a
        // thread that is still joinable ends the whole process.
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(
            test::SendBytes(fd, "{HVN}" + BuildRequest("HVN GET BROKER INFO", "0", nullptr)));
        if (c.client == StopCase::CallAndRead)
            // Reads on and on, a little at a time, as a client under a flood does.
            reader = std::thread([&] {
                // At most 65536 bytes are taken per millisecond, so 2000000000 bytes need at least
                // 30518 rounds, over 30 seconds: the flood is still running when SIGTERM comes.
                char chunk[65536];
                while (reading && ::recv(fd, chunk, sizeof chunk, 0) > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
    }
    ASSERT_GE(fd, 0);
    // Gives the server time to reach the state under test; a signal sent at once might find it
    // still idle.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = Clock::now();
    // Five seconds are allowed though one is the limit, so a slow stop shows as a measured time.
    EXPECT_EQ(program.Terminate(5000), 0);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_LT(took, 1000) << "SIGTERM took " << took << " ms";
    // The order frees the reader: the flag ends its loop, the shutdown wakes a recv that is
    // waiting, and the descriptor is closed only after the join, so the thread cannot read from a
    // number given to another file.
    reading = false;
    ::shutdown(fd, SHUT_RDWR);
    if (reader.joinable())
        reader.join();
    ::close(fd);
}

// The delays of 60000 ms, and the 10000 ms between single bytes in pieces:1:10000, far exceed the
// second allowed, so a server that waits them out fails the test.
INSTANTIATE_TEST_SUITE_P(
    States, StopsOnSigterm,
    ::testing::Values(
        StopCase{"WaitingForAHandshake", "", StopCase::Nothing},
        StopCase{"HoldingAHandshakeUnanswered", "#HANDSHAKE#=noreply", StopCase::Handshake},
        StopCase{"BeforeACallBack", "#HANDSHAKE#=callback-delay:60000", StopCase::Handshake},
        StopCase{"DelayingAReply", "HVN GET BROKER INFO=delay:60000", StopCase::Call},
        StopCase{"SendingAReplyInPieces", "HVN GET BROKER INFO=pieces:1:10000", StopCase::Call},
        StopCase{"FloodingAClientThatReads", "HVN GET BROKER INFO=flood:2000000000",
                 StopCase::CallAndRead},
        StopCase{"FloodingAClientThatDoesNotRead", "HVN GET BROKER INFO=flood:2000000000",
                 StopCase::Call}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST(RpcProgram, ShowsWhyALockedAccountMayNotSignOn) {
    testserver::TestServer server(testserver::LoadSite(ORVEK_TESTSERVER_DEMO_SITE));
    server.Start();
    test::TempDir dir;
    test::ScopedEnv hklm{"ORVEK_HKLM", dir.File("HKEY_LOCAL_MACHINE.reg")};
    test::ScopedEnv hkcu{"ORVEK_HKCU", dir.File("HKEY_CURRENT_USER.reg")};
    int in[2];
    // Close-on-exec keeps the write end out of the program; if it held a copy, its standard input
    // would not end.
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    const int out = ::open(dir.File("out.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const pid_t pid = Spawn({ORVEK_RPC_PROGRAM, "--server", "127.0.0.1", "--port",
                             std::to_string(server.Port()), "KQN GET USER INFO"},
                            dir.File("err.txt"), in[0], out);
    ::close(in[0]);
    ::close(out);
    ASSERT_GT(pid, 0);
    const std::string codes = "LOCKED01;LOCKED02\n";
    // These 18 bytes fit in the pipe's buffer, so the write does not wait for the program to read.
    EXPECT_EQ(::write(in[1], codes.data(), codes.size()), static_cast<ssize_t>(codes.size()));
    ::close(in[1]);
    EXPECT_EQ(test::WaitExit(pid, 10000), 1);
    const std::string err = test::ReadFile(dir.File("err.txt"));
    EXPECT_NE(err.find("Sign-on was not completed.\nThis account is locked. Please call the help "
                       "desk."),
              std::string::npos)
        << err;
    // The reason goes to standard error alone; a failed sign-on leaves standard output empty.
    EXPECT_EQ(test::ReadFile(dir.File("out.txt")), "");
    ASSERT_TRUE(server.WaitForSessionsEnded(3000));
    // front() runs only when the check fails, so it is not called on an empty list.
    EXPECT_TRUE(server.Violations().empty()) << server.Violations().front();
}

} // namespace
} // namespace orvek
