// The stand-in server's own connections: handshakes and requests that stop half-way, the
// numbering of the record file, the bounded records of a long run, and an accept loop that has
// no descriptor left.

#include "ServerClient.h"

#include "broker/wire/Request.h"
#include "tests/support/SiteBuilder.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <ostream>
#include <string>
#include <thread>

namespace orvek {
namespace {

using namespace std::string_literals;

// None of the tests below signs a user on, so the site only has to be one the server can start
// with.
testserver::Site OneUserSite() {
    return test::SiteBuilder().Ann().Build();
}

// A plain client connection to the server's listener; -1 when it cannot connect.
int ConnectRaw(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // The port and the address are stored in network byte order, hence the two conversions.
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    // From here the caller owns the descriptor and has to close it.
    return fd;
}

// Sends all the bytes in one call. A fatal assertion in a helper returns only from the helper, so
// after a short or failed send the test is marked as failed but its caller goes on. MSG_NOSIGNAL
// turns a send to a closed peer into an error; without it SIGPIPE could end the whole test
// process.
void SendRaw(int fd, const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

bool AnyLineHas(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// One way a client can fall short of a handshake, with the violation expected for it. The
// violation is kept without its session prefix, which the test adds.
struct HandshakeCase {
    const char* name;
    std::string sent;
    bool thenClose;
    std::string violation; // empty: none
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. It makes a failing case show its name instead of the bytes of the struct.
void PrintTo(const HandshakeCase& c, std::ostream* os) {
    *os << c.name;
}

class TruncatedHandshake : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(TruncatedHandshake, IsRecordedAsAViolation) {
    const HandshakeCase& c = GetParam();
    testserver::ServerOptions options;
    // The expected texts of the cases quote this figure, so the two have to change together.
    options.HandshakeWaitMs = 300;
    testserver::TestServer server(OneUserSite(), options);
    server.Start();
    int fd = ConnectRaw(server.Port());
    ASSERT_GE(fd, 0);
    if (!c.sent.empty())
        SendRaw(fd, c.sent);
    if (c.thenClose) {
        ::close(fd);
        // Marks the descriptor as closed. A second close at the end of the test could otherwise
        // hit a number that has since been given to something else in this process.
        fd = -1;
    }
    // The server notices the timeout or the close in its own time, so the violations are read only
    // once the session has ended.
    ASSERT_TRUE(server.WaitUntil(
        [&] {
            const auto sessions = server.Sessions();
            return sessions.size() == 1 && sessions[0].Ended;
        },
        3000));
    const auto violations = server.Violations();
    if (c.violation.empty()) {
        // The message after the check is evaluated only when the check fails, so front() is not
        // called on an empty list.
        EXPECT_TRUE(violations.empty()) << violations.front();
    } else {
        ASSERT_EQ(violations.size(), 1u);
        EXPECT_EQ(violations[0], "session 1: " + c.violation);
    }
    if (fd >= 0)
        ::close(fd);
}

// The literal is split because a hex escape takes in every hex digit that follows it: joined up,
// the 1 would become part of the escape. The length is 5 for {HVN}, 5 digits, the bar, the control
// byte and 3 for 1.1, which makes the 15 bytes named in the expected texts.
const std::string kHalfHandshake = "{HVN}00041|\x05"
                                   "1.1";

// The cases combine nothing sent or half a handshake sent with staying open or closing. Only a
// close before the first byte counts as no violation. The names become part of the test names, so
// they have to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TruncatedHandshake,
    ::testing::Values(HandshakeCase{"NothingComes", "", false, "no handshake came within 300 ms"},
                      HandshakeCase{"StopsHalfWay", kHalfHandshake, false,
                                    "the handshake was still incomplete after 300 ms (15 bytes)"},
                      HandshakeCase{
                          "ClosesHalfWay", kHalfHandshake, true,
                          "the connection closed in the middle of the handshake (15 bytes)"},
                      HandshakeCase{"ClosesBeforeAnything", "", true, ""}),
    [](const auto& tp) { return std::string(tp.param.name); });

class QuietLink : public test::SiteTest {
protected:
    void SetUp() override {
        testserver::ServerOptions options;
        // Has to be set before the server starts, because the options are handed over there. The
        // tests below depend on the 300 ms in their texts and pauses.
        options.PartialMessageQuietMs = 300;
        StartServer(OneUserSite(), options);
    }
};

TEST_F(QuietLink, APartialMessageThatStaysQuietClosesTheLink) {
    // The marker, five digits and the bar are 5 + 5 + 1 = 11 bytes, the count that the violation
    // repeats.
    ASSERT_EQ(sock::Send(link, "{HVN}00041|", 11), 11);
    ASSERT_TRUE(server->WaitUntil(
        [&] {
            return server->Sessions().at(0).LinkEnd == testserver::ConnectionEnd::ClosedByServer;
        },
        3000));
    EXPECT_EQ(server->Violations(),
              std::vector<std::string>{"session 1: a message stayed incomplete: 11 bytes, then "
                                       "nothing for 300 ms; the link is closed"});
}

TEST_F(QuietLink, AMessageThatComesSlowlyIsStillRead) {
    // Every byte well within the bound, the whole message well past it.
    const std::string message = "{HVN}" + BuildRequest("HVN IM HERE", "1.106", nullptr);
    // Sends pieces of 8 bytes, the last one possibly shorter. Each pause is a fifth of the 300 ms
    // bound, so the message survives only if the wait starts afresh with new bytes instead of
    // running from the first one.
    for (std::size_t i = 0; i < message.size(); i += 8) {
        ASSERT_GT(
            sock::Send(link, message.data() + i, std::min<std::size_t>(8, message.size() - i)), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    // The handshake counts as the first exchange, so the request is the second.
    ASSERT_TRUE(server->WaitForExchanges(2, 3000));
    EXPECT_TRUE(server->Violations().empty()) << server->Violations().front();
    EXPECT_EQ(server->Exchanges().back().Procedure, "HVN IM HERE");
}

class LongRun : public test::SiteTest {
protected:
    void SetUp() override {
        // Exchanges are not kept in memory here, yet they still reach the record file, which the
        // first test reads. The limit of 3 applies to the sessions, the violations and the log
        // lines alike, as the second test checks.
        options.KeepExchanges = false;
        options.RecordLimit = 3;
        options.RecordFile = dir.File("record.txt");
        StartServer(OneUserSite(), options);
    }
    test::TempDir dir;
    testserver::ServerOptions options;
};

TEST_F(LongRun, RecordEntriesAreNumberedInTurn) {
    test::CallNone(link, "HVN IM HERE");
    test::CallNone(link, "HVN GET BROKER INFO");
    CloseLink(link);
    // The file is read only after the server has stopped, so that the entry for the closed link is
    // in it.
    server->Stop();
    const std::string record = test::ReadFile(dir.File("record.txt"));
    const auto first = record.find("#1 session 1 #HANDSHAKE#\n");
    const auto second = record.find("#2 session 1 HVN IM HERE\n");
    const auto third = record.find("#3 session 1 HVN GET BROKER INFO\n");
    const auto fourth = record.find("#4 session 1 #BYE#\n");
    EXPECT_NE(first, std::string::npos) << record;
    EXPECT_NE(fourth, std::string::npos) << record;
    // A missing entry has the position npos, the largest value there is. If the second or third
    // were missing, the comparison after it would fail, but a missing fourth would pass the last
    // comparison, so it needs the check of its own above.
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_LT(third, fourth);
}

TEST_F(LongRun, KeepsOnlyTheLastRecordsInMemory) {
    // Five more sessions, each with a handshake that cannot be read.
    for (int session = 2; session <= 6; ++session) {
        const int fd = ConnectRaw(server->Port());
        ASSERT_GE(fd, 0);
        SendRaw(fd, "not a handshake");
        const std::string mark = "session " + std::to_string(session) + ": violation";
        // Waiting for each violation before the next connection keeps the session numbers in step
        // with the loop.
        EXPECT_TRUE(server->WaitUntil([&] { return AnyLineHas(server->Log(), mark); }, 3000));
        ::close(fd);
    }
    const auto sessions = server->Sessions();
    ASSERT_EQ(sessions.size(), 3u);
    // Of sessions 1 to 6 the last three are 4, 5 and 6. Session 1 has dropped out of the list
    // although its link is still open.
    EXPECT_EQ(sessions.front().Id, 4);
    EXPECT_EQ(sessions.back().Id, 6);
    const auto violations = server->Violations();
    ASSERT_EQ(violations.size(), 3u);
    // With a start position of 0, rfind can match only at the very beginning, so this tests for a
    // prefix.
    EXPECT_EQ(violations.back().rfind("session 6: ", 0), 0u) << violations.back();
    EXPECT_EQ(server->Log().size(), 3u);
}

// Counts the processor time of all threads in the process, the server's included. Time spent
// asleep adds nothing, which is what tells a resting loop from a spinning one.
double ProcessCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Restores the limit of open descriptors when it goes out of scope.
class DescriptorLimit {
public:
    // The descriptor has to be open already and stays the caller's: it is only duplicated, to find
    // a free number.
    explicit DescriptorLimit(int anyOpen) : anyOpen_(anyOpen) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
    }
    // Also runs when a fatal assertion leaves the test early, so later tests get their descriptors
    // back.
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    // A copy would put the old limit back when it is destroyed, while the first object still
    // counts on the lowered one.
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;
    // No new descriptor can be opened after this.
    bool Exhaust() {
        // The duplicate gets the lowest free number, which then becomes the limit. If that is 9,
        // only 0 to 8 are allowed and all of them are taken. Descriptors that are already open
        // keep working, whatever their number, but closing one below the limit would make room
        // again.
        const int lowestFree = ::fcntl(anyOpen_, F_DUPFD_CLOEXEC, 0);
        if (lowestFree < 0)
            return false;
        ::close(lowestFree);
        rlimit none = saved_;
        // Only the soft limit is lowered. The hard limit stays as it was, so raising the soft one
        // again needs no privilege.
        none.rlim_cur = static_cast<rlim_t>(lowestFree);
        return ::setrlimit(RLIMIT_NOFILE, &none) == 0;
    }

private:
    int anyOpen_;
    rlimit saved_{};
};

TEST(AcceptLoop, RestsWhileNoDescriptorIsLeftAndAcceptsLater) {
    testserver::TestServer server(OneUserSite());
    server.Start();
    // The socket has to exist before the limit is lowered, since none could be opened afterwards.
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(server.Port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    {
        DescriptorLimit limit(client);
        ASSERT_TRUE(limit.Exhaust());
        // The connection completes in the kernel and waits for an accept that cannot succeed.
        ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
        ASSERT_TRUE(
            server.WaitUntil([&] { return AnyLineHas(server.Log(), "accept failed"); }, 2000));
        const double before = ProcessCpuSeconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // A loop that retried without a pause would use close to 0.5 s of processor time in this
        // half second.
        EXPECT_LT(ProcessCpuSeconds() - before, 0.2) << "the accept loop spins";
        EXPECT_TRUE(server.Sessions().empty());
    }
    EXPECT_TRUE(server.WaitUntil([&] { return server.Sessions().size() == 1; }, 2000))
        << "the pending connection is taken once descriptors are free again";
    ::close(client);
}

TEST(SessionCap, RefusesConnectionsPastItAndServesAgainWhenOneEnds) {
    testserver::ServerOptions options;
    options.MaxSessions = 2;
    testserver::TestServer server(OneUserSite(), options);
    server.Start();
    const int first = ConnectRaw(server.Port());
    const int second = ConnectRaw(server.Port());
    // Both sessions have to be registered before the third connection is made, so that it is the
    // third that meets the cap.
    ASSERT_TRUE(server.WaitUntil([&] { return server.Sessions().size() == 2; }, 2000));
    const int third = ConnectRaw(server.Port());
    ASSERT_GE(third, 0);
    pollfd p{third, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    char byte = 0;
    // An orderly end gives 0 and a reset gives -1; both pass. A result of 1 would mean the server
    // had sent something.
    EXPECT_LE(::recv(third, &byte, 1, 0), 0) << "the third connection is reset";
    ::close(third);
    EXPECT_EQ(server.Violations(),
              std::vector<std::string>{
                  "session 3: refused: 2 sessions are open, the most the server serves"});
    // A refused connection still gets a session number and an entry of its own, here number 3 at
    // index 2.
    EXPECT_TRUE(server.Sessions().at(2).Refused);

    ::close(first);
    // The place is free only once the server has seen the close; a fourth connection made sooner
    // could be refused as well.
    ASSERT_TRUE(server.WaitUntil([&] { return server.Sessions().at(0).Ended; }, 2000));
    const int fourth = ConnectRaw(server.Port());
    ASSERT_TRUE(server.WaitUntil([&] { return server.Sessions().size() == 4; }, 2000));
    EXPECT_FALSE(server.Sessions().at(3).Refused);
    EXPECT_EQ(server.Violations().size(), 1u);
    ::close(second);
    ::close(fourth);
}

class Limits : public test::SiteTest {
protected:
    test::TempDir dir;
};

TEST_F(Limits, TheRecordFileStopsAtItsLimitWithANote) {
    testserver::ServerOptions options;
    options.RecordFile = dir.File("record.txt");
    options.RecordFileLimit = 600;
    StartServer(OneUserSite(), options);
    for (int i = 0; i < 10; ++i)
        test::CallNone(link, "HVN GET BROKER INFO");
    server->Stop();
    const std::string record = test::ReadFile(dir.File("record.txt"));
    const std::string note =
        "# the record file has reached its limit of 600 bytes; later exchanges are not written\n";
    // Guards the subtraction below: the sizes are unsigned, so a record shorter than the note
    // would wrap round to a huge start position.
    ASSERT_GT(record.size(), note.size());
    EXPECT_EQ(record.substr(record.size() - note.size()), note);
    // The limit holds for the entries alone; the note may come on top of it.
    EXPECT_LE(record.size(), 600 + note.size());
}

TEST_F(Limits, TheLogStopsAtItsLimitWithANote) {
    // Standard error goes to a file while the server runs.
    const std::string logFile = dir.File("stderr.txt");
    // Keeps the real standard error under another number so that it can be put back at the end.
    const int saved = ::dup(2);
    const int file = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, 2);
    ::close(file);
    testserver::ServerOptions options;
    options.LogToStderr = true;
    options.LogLimit = 200;
    StartServer(OneUserSite(), options);
    for (int i = 0; i < 5; ++i) {
        // Each round ends one session and starts another, to give the server something to log. The
        // new link replaces the old one in the fixture.
        CloseLink(link);
        link = OpenLink(false, "127.0.0.1", server->Port(), 5);
    }
    // The server stops before standard error is put back, so its last lines still go to the file.
    server->Stop();
    ::dup2(saved, 2);
    ::close(saved);
    const std::string log = test::ReadFile(logFile);
    const std::string note =
        "the log has reached its limit of 200 bytes; later lines are not written";
    EXPECT_NE(log.find(note), std::string::npos) << log;
    // The first and the last occurrence are at the same place only when the note appears once.
    EXPECT_EQ(log.find(note), log.rfind(note)) << "said once";
    EXPECT_LT(log.size(), 200 + 2 * note.size()) << log;
}

} // namespace
} // namespace orvek
