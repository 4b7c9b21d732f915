// Opening and closing the link against the stand-in server over 127.0.0.1: the handshake, the
// call-back, refusals and failures of every step (with nothing left open), the good-bye, and
// debug mode.

#include "TransportFixture.h"

#include "broker/wire/BrokerError.h"
#include "broker/wire/Exchange.h"
#include "tests/support/StandInClock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace orvek {
namespace {

using namespace std::string_literals;
using testserver::Fault;

using test::Raised;

// What the handshake should announce as the host name.
std::string OwnHostName() {
    // The name calls need the socket layer started. Startup and Cleanup are paired, so calling
    // this while a link is open leaves the startup count as it was.
    sock::Startup();
    std::string name;
    sock::GetHostName(name);
    sock::HostEntry entry;
    // The official name from the lookup wins; if the lookup fails, the plain host name stands.
    if (sock::GetHostByName(name, entry) == 0)
        name = entry.OfficialName;
    sock::Cleanup();
    return name;
}

TEST(LinkMessages, HandshakeAndGoodbyeAreByteExact) {
    // The inner count 29 covers the text from "TCPconnect" to the last "^" (10+1+8+1+4+1+3+1). The
    // outer count 41 adds the bar, the length byte, five version characters and the five digits of
    // the inner count. The literal is split after \x05 because a hex escape would also take in the
    // "1" that follows.
    EXPECT_EQ(BuildHandshake("10.1.2.3", 1234, "WS1"), "00041|\x05"
                                                       "1.108"
                                                       "00029"
                                                       "TCPconnect^10.1.2.3^1234^WS1^");
    // "#BYE#" has 5 bytes, hence 00005; with those five digits the message is 10 bytes long, hence
    // 00010 in front.
    EXPECT_EQ(GoodbyeMessage(), "0001000005#BYE#");
}

// A port of 127.0.0.1 where nothing listens.
int FreePort() {
    sock::Startup();
    sock::TSocket s = sock::OpenSocket();
    // Port 0 lets the system choose a free port, which GetSockName then reads back. The socket is
    // bound but not set to listen, and it is closed before the number is returned, so a connect to
    // that port is refused.
    sock::Bind(s, {0x7F000001, 0});
    sock::Address at;
    sock::GetSockName(s, &at);
    sock::CloseSocket(s);
    sock::Cleanup();
    return at.Port;
}

// A second of the time limits and of the server's delays lasts a quarter of a second here, as in
// the exchange tests.
constexpr auto kShortSecond = std::chrono::milliseconds(250);

class Link : public test::ServerTest {
protected:
    // As a member it lasts for the whole test, so a limit of 1 is up after 250 ms, and a server
    // delay of 1500 ms shrinks to 375 ms and still exceeds it.
    const test::StandInClock fast{kShortSecond};
};

TEST_F(Link, TheServersCallBackBecomesTheLink) {
    Open();
    ASSERT_GT(link, 0);
    EXPECT_TRUE(Transport().LinkOpen());
    // The client may have its link before the server has noted the call-back, so the test waits
    // for the record before copying it.
    ASSERT_TRUE(server->WaitUntil([&] { return server->Sessions().at(0).CalledBack; }, 3000));
    const testserver::SessionRecord s = server->Sessions().at(0);
    EXPECT_TRUE(s.Accepted);
    EXPECT_EQ(s.AnnouncedAddress, "127.0.0.1");
    EXPECT_EQ(s.AnnouncedAddress, s.PeerAddress) << "the announced address is where we listen";
    EXPECT_EQ(s.AnnouncedHost, OwnHostName());
    sock::Address local;
    ASSERT_EQ(sock::GetSockName(link, &local), 0);
    // An accepted socket keeps the local port of its listener, so equal ports prove that the link
    // came in through the announced port.
    EXPECT_EQ(s.AnnouncedPort, local.Port) << "the link is the connection to the announced port";
    EXPECT_EQ(s.FirstConnectionEnd, testserver::ConnectionEnd::Reset)
        << "the first connection is reset, not shut down";
    EXPECT_EQ(CallServer(link, "HVN IM HERE", "1.106", nullptr, 2).Data, "1");
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(server->Violations().empty()) << server->Violations().front();
    EXPECT_EQ(sock::OpenSocketCount(), 1) << "only the link stays open";
}

TEST_F(Link, AServerNameIsLookedUp) {
    link = OpenLink(false, "localhost", server->Port(), 2);
    EXPECT_TRUE(Transport().LinkOpen());
    EXPECT_EQ(CallServer(link, "HVN IM HERE", "1.106", nullptr, 2).Data, "1");
}

TEST_F(Link, ARefusalReturnsWithoutAnErrorAndReleasesEverything) {
    // Taken while the server is already running, so the comparison at the end concerns only what
    // this attempt opened.
    const int before = test::OpenDescriptorCount();
    server->InjectFault(testserver::kHandshake, Fault::Reply("(connection lost)"));
    test::RecordingUi ui;
    EXPECT_EQ(Open(), sock::kNoSocket);
    EXPECT_FALSE(Transport().LinkOpen());
    EXPECT_EQ(ui.cursor, ui::Cursor::Arrow);
    EXPECT_EQ(sock::StartupCount(), 0);
    EXPECT_EQ(sock::OpenSocketCount(), 0);
    // How the first connection ended is known only once the server has seen the end of the
    // session; the descriptors are counted after this wait as well.
    ASSERT_TRUE(server->WaitForSessionsEnded(3000));
    EXPECT_EQ(server->Sessions().at(0).FirstConnectionEnd, testserver::ConnectionEnd::Reset);
    EXPECT_EQ(test::OpenDescriptorCount(), before);

    sock::TSocket refused = sock::kNoSocket;
    // The call below goes one level deeper than Open, where a refusal shows as the return value
    // kConnectRefused instead of kNoSocket. It begins with the layer released, so it cannot lean
    // on an earlier startup.
    ASSERT_EQ(sock::StartupCount(), 0);
    server->InjectFault(testserver::kHandshake, Fault::Reply("(connection lost)"));
    EXPECT_EQ(ConnectToServer(false, "127.0.0.1", server->Port(), refused), kConnectRefused);
}

TEST_F(Link, AStrangerOnTheAnnouncedPortIsTurnedAway) {
    Fault intruder;
    // Another connection reaches the announced port before the server's own. The client has to
    // drop it without sending it a byte and go on accepting until the real call-back arrives.
    intruder.IntruderFirst = true;
    server->InjectFault(testserver::kHandshake, intruder);
    Open(3);
    ASSERT_TRUE(Transport().LinkOpen());
    EXPECT_EQ(CallServer(link, "HVN IM HERE", "1.106", nullptr, 2).Data, "1");
    const testserver::SessionRecord s = server->Sessions().at(0);
    EXPECT_TRUE(s.IntruderTurnedAway) << ::testing::PrintToString(server->Log());
    EXPECT_EQ(s.IntruderReceived, "");
    EXPECT_TRUE(s.CalledBack);
}

TEST_F(Link, CloseLinkSaysGoodbyeResetsAndReleasesTheLayer) {
    Open();
    CloseLink(link);
    EXPECT_FALSE(Transport().LinkOpen());
    EXPECT_EQ(sock::StartupCount(), 0);
    EXPECT_EQ(sock::OpenSocketCount(), 0);
    const auto byes = server->ExchangesOf(testserver::kGoodbye);
    ASSERT_EQ(byes.size(), 1u);
    // The server's log shows the good-bye behind the prefix {HVN}, which GoodbyeMessage itself
    // does not contain; it is added on the way out.
    EXPECT_EQ(byes[0].Request, "{HVN}0001000005#BYE#");
    ASSERT_TRUE(server->WaitForSessionsEnded(3000));
    EXPECT_EQ(server->Sessions().at(0).LinkEnd, testserver::ConnectionEnd::Reset);

    const std::size_t exchanges = server->Exchanges().size();
    // The same number is closed twice on purpose. The second call must recognise that the link is
    // gone and send no further good-bye.
    CloseLink(link);
    EXPECT_EQ(server->Exchanges().size(), exchanges) << "a closed link sends nothing";
    link = sock::kNoSocket;
}

TEST_F(Link, CloseLinkRaisesNothingWhenTheServerIsGoneOrSilent) {
    Open(1);
    // The first round leaves the good-bye unanswered, the second stops the server beforehand. Both
    // must swallow the failure and still give up the socket and the layer, so the second Open
    // starts from a count of 0.
    server->InjectFault(testserver::kGoodbye, Fault::Silence());
    EXPECT_NO_THROW(CloseLink(link));
    EXPECT_EQ(sock::StartupCount(), 0);
    EXPECT_EQ(sock::OpenSocketCount(), 0);

    Open(1);
    server->Stop();
    EXPECT_NO_THROW(CloseLink(link));
    EXPECT_EQ(sock::StartupCount(), 0);
    EXPECT_EQ(sock::OpenSocketCount(), 0);
    link = sock::kNoSocket;
}

// The blocking hook is process-wide: a second link that fails to open, is refused, or closes
// must leave the hook that the open link's time limit runs on.
TEST_F(Link, ASecondLinkLeavesTheHookOfTheOpenLink) {
    Open();
    ASSERT_EQ(sock::CurrentBlockingHook(), &TimeoutHook());
    auto holdsTheHook = [&](const char* after) {
        // The count of 1 is the open link's own hold on the layer. An attempt that releases too
        // little leaves 2, and one that releases too much leaves 0.
        EXPECT_EQ(sock::StartupCount(), 1) << after;
        EXPECT_EQ(sock::CurrentBlockingHook(), &TimeoutHook()) << after;
    };

    sock::TSocket other = sock::kNoSocket;
    // FreePort runs inside the lambda with a startup and cleanup of its own; as they balance, they
    // do not disturb the count checked next.
    EXPECT_EQ(Raised<EBrokerError>([&] {
                  ConnectToServer(false, "127.0.0.1", FreePort(), other);
              }).Action,
              "connect");
    holdsTheHook("a failed connect");

    // Once confines the refusal to this handshake; the next ConnectToServer must succeed for the
    // closing step to mean anything.
    server->InjectFault(testserver::kHandshake, Fault::Reply("(connection lost)").Once());
    EXPECT_EQ(ConnectToServer(false, "127.0.0.1", server->Port(), other), kConnectRefused);
    holdsTheHook("a refusal");

    ASSERT_EQ(ConnectToServer(false, "127.0.0.1", server->Port(), other), 0);
    CloseLink(other);
    holdsTheHook("closing the other link");

    // The open link's calls are still cut off by their limit.
    server->InjectFault("HVN IM HERE", Fault::Delay(1500).Once());
    // The delay lasts 375 ms in shortened time and the limit 250 ms, so the call is cut off. Code
    // 10004 shows that the hook did it, which it could not do had the second link taken it away.
    EXPECT_EQ(
        Raised<EBrokerError>([&] { CallServer(link, "HVN IM HERE", "1.106", nullptr, 1); }).Code,
        10004);
}

// Each link holds the socket layer and, unless in debug mode, the blocking hook: the hook stays
// while a timed link is open, whichever link closes first.
TEST_F(Link, TheHookStaysExactlyWhileATimedLinkIsOpen) {
    test::RecordingUi ui; // answers the debug link's message box
    for (const bool timedFirst : {true, false}) {
        SCOPED_TRACE(timedFirst ? "timed link closed first" : "debug link closed first");
        const sock::TSocket timed = OpenLink(false, "127.0.0.1", server->Port(), 2);
        const sock::TSocket debug = OpenLink(true, "127.0.0.1", server->Port(), 2);
        ASSERT_TRUE(Transport().IsOpen(timed));
        ASSERT_TRUE(Transport().IsOpen(debug));
        // The debug link is opened second and uses no hook itself, yet it must not remove the one
        // the timed link needs.
        EXPECT_EQ(sock::CurrentBlockingHook(), &TimeoutHook());
        EXPECT_EQ(sock::StartupCount(), 2);

        CloseLink(timedFirst ? timed : debug);
        EXPECT_FALSE(Transport().IsOpen(timedFirst ? timed : debug));
        EXPECT_TRUE(Transport().LinkOpen());
        // With the timed link closed first, the hook goes although the debug link is still open;
        // with the debug link closed first, it stays. The startup count drops from 2 to 1 either
        // way, because both kinds of link hold the layer.
        EXPECT_EQ(sock::CurrentBlockingHook(), timedFirst ? nullptr : &TimeoutHook());
        EXPECT_EQ(sock::StartupCount(), 1);

        CloseLink(timedFirst ? debug : timed);
        EXPECT_FALSE(Transport().LinkOpen());
        EXPECT_EQ(sock::StartupCount(), 0);
    }
    EXPECT_TRUE(server->Violations().empty()) << server->Violations().front();
}

TEST_F(Link, DebugModeShowsAddressAndPortFirstAndHasNoTimeLimit) {
    test::RecordingUi ui;
    // Starts as true so that the check further down also fails if no box appears and the callback
    // does not run.
    bool handshakeSentBeforeBox = true;
    ui.onBox = [&] { handshakeSentBeforeBox = !server->Exchanges().empty(); };
    link = OpenLink(true, "127.0.0.1", server->Port(), 1);
    ASSERT_TRUE(Transport().LinkOpen());
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_FALSE(handshakeSentBeforeBox);
    const auto port = std::to_string(server->Sessions().at(0).AnnouncedPort);
    EXPECT_EQ(ui.boxes[0], "Start M job D EN^HVNTCP\r\nAddr = 127.0.0.1\r\nPort = " + port);
    EXPECT_EQ(sock::CurrentBlockingHook(), nullptr);

    // 1300 ms shrink to 325 ms, beyond the 250 ms that a limit of 1 would allow. The answer
    // arrives only because debug mode ignores the limit passed to OpenLink.
    server->InjectFault("HVN IM HERE", Fault::Delay(1300).Once());
    EXPECT_EQ(CallServer(link, "HVN IM HERE", "1.106", nullptr, 1).Data, "1");
}

// Every failing step: the error names the step, and nothing is left open.
struct FailureCase {
    const char* name;
    std::optional<Fault> handshakeFault;
    std::string serverText; // empty: 127.0.0.1
    int port;               // -1: the server's, -2: a port where nothing listens
    int timeLimit;
    std::string action;
    int code;
};

// The test framework finds this overload by its name and prints a failing case by its label
// instead of dumping the bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class LinkFailures : public ::testing::TestWithParam<FailureCase> {
protected:
    const test::StandInClock fast{kShortSecond};
};

TEST_P(LinkFailures, NameTheStepAndLeaveNothingOpen) {
    const FailureCase& c = GetParam();
    Transport().Reset();
    // Counted before the server exists. The server lives in the inner block and is destroyed
    // before the second count, so its descriptors have to be gone by then too.
    const int before = test::OpenDescriptorCount();
    {
        testserver::TestServer server(test::TestSite());
        server.Start();
        if (c.handshakeFault)
            server.InjectFault(testserver::kHandshake, *c.handshakeFault);
        // Values other than -1 and -2 go through unchanged, which is how 0 and 70000 reach
        // OpenLink.
        const int port = c.port == -1 ? server.Port() : c.port == -2 ? FreePort() : c.port;
        const std::string host = c.serverText.empty() ? "127.0.0.1" : c.serverText;
        test::RecordingUi ui;
        const EBrokerError e =
            Raised<EBrokerError>([&] { OpenLink(false, host, port, c.timeLimit); });
        EXPECT_EQ(e.Action, c.action);
        EXPECT_EQ(e.Code, c.code);
        EXPECT_EQ(e.ErrorText, BrokerErrorText(c.code));
        EXPECT_FALSE(Transport().LinkOpen());
        EXPECT_EQ(ui.cursor, ui::Cursor::Arrow);
        EXPECT_EQ(sock::StartupCount(), 0);
        EXPECT_EQ(sock::OpenSocketCount(), 0);
        if (c.code == sock::kWsaEADDRNOTAVAIL) {
            EXPECT_FALSE(server.WaitUntil([&] { return !server.Sessions().empty(); }, 200))
                << "nothing may be reached";
        }
        server.Stop();
    }
    EXPECT_EQ(test::OpenDescriptorCount(), before);
    // A case that leaves the layer started would spoil the counts of the cases after it, so the
    // remainder is released here.
    while (sock::StartupCount() > 0)
        sock::Cleanup();
}

// The server takes the handshake but does not connect back, so the client is left waiting in
// accept.
Fault NoCallback() {
    Fault f;
    f.NoCallback = true;
    return f;
}

// The two time-outs carry different codes: a late handshake reply ends recv with 10004, a missing
// call-back ends accept with 10060. The last argument turns the label into the test's name, so
// labels must be unique and consist of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Steps, LinkFailures,
    ::testing::Values(
        FailureCase{"UnexpectedReply", Fault::Reply("go away"), "", -1, 2, "NetCall", 20002},
        FailureCase{"HandshakeReplyTooLate", Fault::Delay(1500), "", -1, 1, "recv", 10004},
        FailureCase{"NoCallBack", NoCallback(), "", -1, 1, "accept", 10060},
        FailureCase{"ClosedBeforeTheEndMark", Fault::CloseBeforeEnd(), "", -1, 2, "connection lost",
                    10101},
        FailureCase{"ResetInsteadOfAReply", Fault::ResetConnection(), "", -1, 2, "recv", 10054},
        FailureCase{"NothingListens", std::nullopt, "", -2, 2, "connect", 10061},
        FailureCase{"NameThatResolvesToNothing", std::nullopt, "no-such-host.invalid", -1, 2,
                    "connect", 10049},
        FailureCase{"LooseNumericAddress", std::nullopt, "127.1", -1, 2, "connect", 10049},
        FailureCase{"PortZero", std::nullopt, "", 0, 2, "connect", 10049},
        FailureCase{"PortOutOfRange", std::nullopt, "", 70000, 2, "connect", 10049}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST(LinkFailureMessages, AnUnexpectedHandshakeReplyReadsAsAnMError) {
    Transport().Reset();
    testserver::TestServer server(test::TestSite());
    server.Start();
    server.InjectFault(testserver::kHandshake, Fault::Reply("nope"));
    const EBrokerError e =
        Raised<EBrokerError>([&] { OpenLink(false, "127.0.0.1", server.Port(), 2); });
    EXPECT_STREQ(e.what(), "Error encountered.\r\nFunction was: NetCall\r\n"
                           "Error was: M Error - Use ^KQVR");
}

TEST(LinkFailureMessages, AHandshakeTimeOutLeavesCallInterruptedUntilTheNextOpen) {
    const test::StandInClock fast(kShortSecond);
    Transport().Reset();
    testserver::TestServer server(test::TestSite());
    server.Start();
    // Only the first handshake is delayed: 375 ms against a limit of 250 ms. The second open meets
    // a normal server and must clear the flag that the first one left set.
    server.InjectFault(testserver::kHandshake, Fault::Delay(1500).Once());
    Raised<EBrokerError>([&] { OpenLink(false, "127.0.0.1", server.Port(), 1); });
    EXPECT_TRUE(Transport().CallInterrupted());
    const sock::TSocket link = OpenLink(false, "127.0.0.1", server.Port(), 2);
    EXPECT_FALSE(Transport().CallInterrupted());
    EXPECT_EQ(CallServer(link, "HVN IM HERE", "1.106", nullptr, 2).Data, "1");
    CloseLink(link);
}

// A listener whose queue is full never completes a connect; the connect is given up when the time
// limit is up instead of waiting for the system's own time-out (minutes).
TEST(LinkConnect, AServerThatNeverTakesTheConnectionIsGivenUpAtTheTimeLimit) {
    Transport().Reset();
    // Listener and fillers are plain system sockets outside the socket layer, so they do not show
    // in the layer's open count, which must be 0 while they are still open.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<int> fillers;
    bool full = false;
    // Each filler takes a place in the queue, which is not emptied because nothing calls accept.
    // How many fit depends on the system, so the loop goes on until one gets stuck, with 16 as the
    // upper bound.
    while (!full && fillers.size() < 16) {
        const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        fillers.push_back(f);
        ::connect(f, reinterpret_cast<sockaddr*>(&at), sizeof at);
        pollfd p{f, POLLOUT, 0};
        // A finished connect makes the socket writable. A poll that returns 0 after 200 ms
        // therefore means this connect is still pending and the queue is full.
        full = ::poll(&p, 1, 200) == 0;
    }
    ASSERT_TRUE(full) << "the listen queue never filled";

    const test::StandInClock fast(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    const EBrokerError e =
        Raised<EBrokerError>([&] { OpenLink(false, "127.0.0.1", ntohs(at.sin_port), 3); });
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(e.Action, "connect");
    EXPECT_EQ(e.Code, 10060);
    EXPECT_EQ(e.ErrorText, "WSAETIMEDOUT");
    // The limit of 3 lasts 300 ms at 100 ms a second; 10 ms are allowed for timer rounding. The
    // upper bound of 2 seconds tells this from the system's own time-out.
    EXPECT_GE(waited, std::chrono::milliseconds(290));
    EXPECT_LT(waited, std::chrono::seconds(2));
    EXPECT_EQ(sock::StartupCount(), 0);
    EXPECT_EQ(sock::OpenSocketCount(), 0);
    for (const int f : fillers)
        ::close(f);
    ::close(listener);
}

} // namespace
} // namespace orvek
