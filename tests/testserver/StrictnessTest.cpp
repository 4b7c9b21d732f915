// The stand-in server as a referee: what a client sends against the rules is recorded with the
// field it concerns and answered with an M error; a handshake against them is not called back;
// connections must end with a reset; nothing may follow the good-bye.

#include "RawClient.h"
#include "ServerClient.h"

#include "broker/params/Params.h"
#include "broker/wire/BrokerError.h"
#include "broker/wire/Request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace orvek {
namespace {

using namespace std::string_literals;

// The request as the client frames it, with every '~' turned into a byte 0 (the client itself
// refuses to send one).
std::string Framed(const std::string& procedure, const std::string& version, TParams& params) {
    // The '~' goes in before framing and is swapped one byte for one, so every length count in the
    // request still fits and only the byte 0 itself is at odds with the rules. The swap runs over
    // the whole request: a '~' in the procedure or version would turn into a byte 0 as well.
    std::string bytes = BuildRequest(procedure, version, &params);
    std::replace(bytes.begin(), bytes.end(), '~', '\0');
    return bytes;
}

// Literals go in at subscripts 0, 1, 2 and so on; an empty `values` gives a call with no parameter
// at all. The default version "0" suits the cases that test parameters, and is itself the
// violation in the keep-alive case.
std::string WithLiterals(const std::string& procedure, std::vector<std::string> values,
                         const std::string& version = "0") {
    TParams params;
    for (std::size_t i = 0; i < values.size(); ++i) {
        params[static_cast<int>(i)].Kind = pkLiteral;
        params[static_cast<int>(i)].Value = values[i];
    }
    return Framed(procedure, version, params);
}

// One list parameter with `entries` entries under "0" upward, all holding the same value, so a
// case can set the number of entries and their content apart from each other.
std::string WithList(const std::string& procedure, std::size_t entries,
                     const std::string& value = "x") {
    TParams params;
    params[0].Kind = pkList;
    for (std::size_t i = 0; i < entries; ++i)
        params[0].Mult[std::to_string(i)] = value;
    return Framed(procedure, "0", params);
}

// `request` is the framed message without the leading "{HVN}". `violation` is the bare text, which
// must appear both in the answer and, behind session and procedure, in the server's record.
struct CallCase {
    const char* name;
    std::string procedure;
    std::string request;
    std::string violation;
};

// GoogleTest finds this overload by argument lookup and prints the name when a case fails; without
// it the raw bytes of the struct would be dumped.
void PrintTo(const CallCase& c, std::ostream* os) {
    *os << c.name;
}

class CallViolation : public test::SiteTest, public ::testing::WithParamInterface<CallCase> {
protected:
    // A server is started for each case, so violations of one case can't show up in the next and
    // the record can be expected to name session 1.
    void SetUp() override { StartServer(testserver::LoadSite(ORVEK_TESTSERVER_DEMO_SITE)); }
};

TEST_P(CallViolation, IsRecordedAndAnsweredWithAnMError) {
    const CallCase& c = GetParam();
    // Sent as it stands: the client's own sender would stop at a byte 0.
    ASSERT_TRUE(test::SendBytes(link, "{HVN}" + c.request));
    // The s suffix is needed: as a plain C string the expected reply would end at its first byte
    // 0. The escape \x18 stops before the "P" because that is no hex digit; a text starting with A
    // to F would be swallowed by it.
    EXPECT_EQ(test::ReadReply(link, 2000), "\0\0\x18Protocol violation: "s + c.violation + "\x04");
    // The whole list is compared, so each request must break exactly one rule. "50~" for KQN
    // DIVISION SET, for example, is the one literal the call takes and differs only by its byte 0.
    EXPECT_EQ(server->Violations(),
              std::vector<std::string>{"session 1 " + c.procedure + ": " + c.violation});
    EXPECT_EQ(test::CallNone(link, "HVN IM HERE").Data, "1") << "the link goes on";
}

// The last argument builds the test names from `name`, so names must be unique and use only
// letters and digits. The 2049 entries are one more than the 2048 that are kept, the smallest
// number that breaks this rule.
INSTANTIATE_TEST_SUITE_P(
    Cases, CallViolation,
    ::testing::Values(
        CallCase{"KeepAliveWithVersion0", "HVN IM HERE", WithLiterals("HVN IM HERE", {}),
                 "HVN IM HERE comes with version '0', not '1.106'"},
        CallCase{"BrokerInfoWithTwoLiterals", "HVN GET BROKER INFO",
                 WithLiterals("HVN GET BROKER INFO", {"a", "b"}),
                 "HVN GET BROKER INFO takes no parameter, not 2 literals"},
        CallCase{"VerifyHelpWithAList", "KQN AV HELP", WithList("KQN AV HELP", 1),
                 "KQN AV HELP takes no parameter, not 1 list"},
        CallCase{"DivisionSetWithThreeLiterals", "KQN DIVISION SET",
                 WithLiterals("KQN DIVISION SET", {"500", "501", "502"}),
                 "KQN DIVISION SET takes one literal, not 3 literals"},
        CallCase{"SignOnWithNothing", "KQN AV CODE", WithLiterals("KQN AV CODE", {}),
                 "KQN AV CODE takes one literal, not nothing"},
        CallCase{"UploadWithALiteral", "ZRM UPLOAD", WithLiterals("ZRM UPLOAD", {"KEY"}),
                 "ZRM UPLOAD takes one list, not 1 literal"},
        CallCase{"CodesInClear", "KQN AV CODE", WithLiterals("KQN AV CODE", {"DEMO1234;UPLOAD99"}),
                 "KQN AV CODE carries codes that are not scrambled"},
        CallCase{"AByte0InALiteral", "KQN DIVISION SET", WithLiterals("KQN DIVISION SET", {"50~"}),
                 "a byte 0 in parameter 0"},
        CallCase{"AByte0InAListEntry", "ZRM UPLOAD", WithList("ZRM UPLOAD", 3, "0^ISA~"),
                 "a byte 0 in a list entry of parameter 0"},
        CallCase{"TooManyListEntries", "ZRM UPLOAD", WithList("ZRM UPLOAD", 2049),
                 "parameter 0 has 2049 list entries; only the first 2048 are kept"}),
    [](const auto& tp) { return std::string(tp.param.name); });

class Link : public test::SiteTest {
protected:
    void SetUp() override { StartServer(testserver::LoadSite(ORVEK_TESTSERVER_DEMO_SITE)); }
};

TEST_F(Link, NothingMayFollowTheGoodbye) {
    // The good-bye must be sound by itself, with its answer and no violation, so that what is
    // refused below can only be the call after it.
    EXPECT_EQ(SendAndReceive(link, GoodbyeMessage()).Data, "#BYE#");
    EXPECT_TRUE(server->Violations().empty());
    try {
        test::CallNone(link, "HVN IM HERE");
        ADD_FAILURE() << "a call after the good-bye was answered";
    } catch (const EBrokerError& e) {
        // ADD_FAILURE only records a failure and goes on, so reaching it fails the test while the
        // expected refusal lands here.
        EXPECT_EQ(e.Action, "Protocol violation: a message on the link after the good-bye");
    }
}

TEST_F(Link, AMessageWithAShortBodyIsReadAsACallAtOnce) {
    // Complete by its count, its body too short for a handshake text: it is answered at once,
    // not left waiting until the link is given up.
    Transport().SetCallTimeLimit(2);
    // The count 16 covers all that follows its own five digits: 1 + 1 + 1 + 5 + 3 + 5. The literal
    // is split after \x01 because a hex escape takes in every hex digit behind it, so "\x010"
    // would be one byte.
    const std::string shortBody = "00016|\x01"
                                  "0"
                                  "00000"
                                  "000"
                                  "00000"s;
    try {
        SendAndReceive(link, shortBody);
        ADD_FAILURE() << "answered as if sound";
    } catch (const EBrokerError& e) {
        EXPECT_EQ(e.Code, 20002) << e.what();
        EXPECT_EQ(e.Action, "Protocol violation: header block ''");
    }
    // A call on the same link afterwards shows that the short message was consumed whole;
    // left-over bytes would upset the reading of this one.
    EXPECT_EQ(test::CallNone(link, "HVN IM HERE").Data, "1");
}

struct HandshakeCase {
    const char* name;
    const char* announced; // the address in the handshake; the connection comes from 127.0.0.1
    const char* host;
    std::string violation;
};

void PrintTo(const HandshakeCase& c, std::ostream* os) {
    *os << c.name;
}

class UnsoundHandshake : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(UnsoundHandshake, IsAnsweredWithAnMErrorAndNotCalledBack) {
    const HandshakeCase& c = GetParam();
    testserver::TestServer server(testserver::LoadSite(ORVEK_TESTSERVER_DEMO_SITE));
    server.Start();
    // Listeners at the announced address and at the true one: neither may be called.
    int announcedPort = 0;
    // Port 0 asks for a free port, and the variable then holds the one given, which the handshake
    // announces.
    const int announced = test::ListenOn(c.announced, announcedPort);
    ASSERT_GE(announced, 0) << c.announced;
    int truePort = announcedPort;
    const int trueListener =
        std::string(c.announced) == "127.0.0.1" ? -1 : test::ListenOn("127.0.0.1", truePort);
    const int fd = test::ConnectTo(server.Port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(test::SendBytes(fd, test::HandshakeWithText("TCPconnect^"s + c.announced + "^" +
                                                            std::to_string(announcedPort) + "^" +
                                                            c.host + "^")));
    const std::string expected = "Protocol violation: " + c.violation;
    EXPECT_EQ(test::ReadReply(fd, 2000), "\0\0\x18"s + expected + "\x04");
    // A reset, as a graceful close can be a violation of its own and the list below must hold just
    // the one from the handshake.
    test::ResetClose(fd);
    EXPECT_LT(test::AcceptWithin(announced, 500), 0) << "called back";
    if (trueListener >= 0) {
        // A shorter wait is enough here, since the wait on the first listener has already given a
        // call-back time to arrive and queue up.
        EXPECT_LT(test::AcceptWithin(trueListener, 100), 0) << "called back";
        ::close(trueListener);
    }
    ::close(announced);
    // The record is read only after the session has ended, so nothing can still be added while it
    // is compared.
    ASSERT_TRUE(server.WaitForSessionsEnded(3000));
    const auto session = server.Sessions().at(0);
    EXPECT_FALSE(session.Accepted);
    EXPECT_FALSE(session.CalledBack);
    EXPECT_EQ(server.Violations(),
              std::vector<std::string>{"session 1 #HANDSHAKE#: " + c.violation});
    // The log covers what the two listeners can't see: a call-back tried at some other address or
    // port.
    for (const auto& line : server.Log())
        EXPECT_EQ(line.find("call-back to"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsoundHandshake,
    ::testing::Values(HandshakeCase{"WithoutAHostName", "127.0.0.1", "",
                                    "handshake without a host name"},
                      HandshakeCase{"AnnouncingAnotherAddress", "127.0.0.3", "WS1",
                                    "handshake announces 127.0.0.3 but the connection comes from "
                                    "127.0.0.1"}),
    [](const auto& tp) { return std::string(tp.param.name); });

struct EndCase {
    const char* name;
    bool firstReset;
    bool linkReset;
    std::vector<std::string> violations;
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class ConnectionEnd : public ::testing::TestWithParam<EndCase> {};

// Plays the client by hand on raw sockets, as each of the two connections must be closed in a
// chosen way. The listener has to be open before the handshake is sent, because the server calls
// back to the announced port.
TEST_P(ConnectionEnd, MustBeAReset) {
    const EndCase& c = GetParam();
    testserver::TestServer server(testserver::LoadSite(ORVEK_TESTSERVER_DEMO_SITE));
    server.Start();
    int port = 0;
    const int listener = test::ListenOn("127.0.0.1", port);
    const int first = test::ConnectTo(server.Port());
    ASSERT_TRUE(test::SendBytes(
        first, test::HandshakeWithText("TCPconnect^127.0.0.1^" + std::to_string(port) + "^WS1^")));
    EXPECT_EQ(test::ReadReply(first, 2000), "\0\0accept\x04"s);
    // close() on its own ends a connection gracefully. The cast gives both arms of the conditional
    // the type void, which it needs to compile.
    c.firstReset ? test::ResetClose(first) : static_cast<void>(::close(first));
    const int link = test::AcceptWithin(listener, 2000);
    ::close(listener);
    ASSERT_GE(link, 0) << "no call-back";
    ASSERT_TRUE(test::SendBytes(link, "{HVN}" + GoodbyeMessage()));
    EXPECT_EQ(test::ReadReply(link, 2000), "\0\0#BYE#\x04"s);
    // The link is closed only after the good-bye was answered, so the manner of closing is all
    // that can be recorded.
    c.linkReset ? test::ResetClose(link) : static_cast<void>(::close(link));
    ASSERT_TRUE(server.WaitForSessionsEnded(3000));
    EXPECT_EQ(server.Violations(), c.violations);
}

// Each graceful case changes one flag against BothReset, which ties each message to its own
// connection.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionEnd,
    ::testing::Values(EndCase{"BothReset", true, true, {}},
                      EndCase{"FirstClosedGracefully",
                              false,
                              true,
                              {"session 1: the first connection was closed gracefully, not reset"}},
                      EndCase{"LinkClosedGracefully",
                              true,
                              false,
                              {"session 1: the link was closed gracefully, not reset"}}),
    [](const auto& tp) { return std::string(tp.param.name); });

} // namespace
} // namespace orvek
