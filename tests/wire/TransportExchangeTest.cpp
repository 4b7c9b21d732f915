// One exchange over a real link to the stand-in server: the reply as it arrives, M errors, a
// server that goes away, the time limit, the drain of a late reply, and the cursor.

#include "TransportFixture.h"

#include "broker/params/Params.h"
#include "broker/wire/BrokerError.h"
#include "broker/wire/Exchange.h"
#include "broker/wire/Request.h"
#include "tests/support/StandInClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

namespace orvek {
namespace {

using namespace std::string_literals;
using testserver::Fault;
using Clock = std::chrono::steady_clock;

using test::Raised;

// A call without parameters, as the keep-alive (which has a version of its own) and the broker
// info are.
TServerReply Call(sock::TSocket link, const std::string& procedure, int timeLimit = 2) {
    return CallServer(link, procedure, procedure == "HVN IM HERE" ? "1.106" : "0", nullptr,
                      timeLimit);
}

// A second of the time limits and of the server's delays lasts a quarter of a second here: the
// limits, cuts and drains are the real ones, in a quarter of the time.
class Exchange : public test::ServerTest {
protected:
    const test::StandInClock fast{std::chrono::milliseconds(250)};
};

struct ReplyCase {
    const char* name;
    Fault fault;
    TServerReply expected;
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class ExchangeReplies : public Exchange, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ExchangeReplies, AreHandedBackAsSent) {
    Open();
    server->InjectFault("HVN GET BROKER INFO", GetParam().fault);
    const TServerReply reply = Call(link, "HVN GET BROKER INFO");
    EXPECT_EQ(reply.Data, GetParam().expected.Data);
    EXPECT_EQ(reply.FirstSegment, GetParam().expected.FirstSegment);
    EXPECT_EQ(reply.SecondSegment, GetParam().expected.SecondSegment);
}

Fault InPieces(Fault f, int bytes, int gapMs) {
    f.PieceBytes = bytes;
    f.PieceGapMs = gapMs;
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ExchangeReplies,
    ::testing::Values(ReplyCase{"EmptySegmentsAndData", Fault::RawReply("\0\0\x04"s), {"", "", ""}},
                      ReplyCase{"One", Fault::Reply("1"), {"1", "", ""}},
                      ReplyCase{"ErrorSegmentIsReturnedNotRaised",
                                Fault::ErrorSegment("Not today"),
                                {"", "Not today", ""}},
                      ReplyCase{"BothSegments",
                                Fault::RawReply("\x03"
                                                "abc"
                                                "\x02"
                                                "de"
                                                "x\r\ny\x04"s),
                                {"x\r\ny", "abc", "de"}},
                      ReplyCase{"CountsOfFour",
                                Fault::RawReply("\x04"
                                                "abcd"
                                                "\x04"
                                                "efgh"
                                                "zz\x04"s),
                                {"zz", "abcd", "efgh"}},
                      ReplyCase{"ManySmallPieces",
                                InPieces(Fault::Reply("line 1\r\nline 2\r\n"), 1, 2),
                                {"line 1\r\nline 2\r\n", "", ""}},
                      ReplyCase{"CountsOfFourInPieces",
                                InPieces(Fault::RawReply("\x04"
                                                         "abcd"
                                                         "\x04"
                                                         "efgh"
                                                         "zz\x04"s),
                                         1, 2),
                                {"zz", "abcd", "efgh"}}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(Exchange, TheRequestGoesOutFramedExactlyAsBuilt) {
    Open();
    TParams params;
    params[0].Kind = pkList;
    params[0].Mult["0"] = "0^ISA*00*~";
    params[0].Mult["1"] = "";
    params[1].Kind = pkLiteral;
    params[1].Value = "X";
    TParams same;
    same[0].Kind = pkList;
    same[0].Mult["0"] = "0^ISA*00*~";
    same[0].Mult["1"] = "";
    same[1].Kind = pkLiteral;
    same[1].Value = "X";
    const std::string expected = "{HVN}" + BuildRequest("ZZ FRAMING CHECK", "0", &same);

    CallServer(link, "ZZ FRAMING CHECK", "0", &params, 2);
    const auto calls = server->ExchangesOf("ZZ FRAMING CHECK");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Request, expected);
    EXPECT_TRUE(calls[0].Violations.empty()) << calls[0].Violations.front();
    // The caller's parameters read as what was sent.
    EXPECT_EQ(params[0].Value, ".x");
    EXPECT_EQ(params[0].Mult.Item("1"), "\x01");
}

// A call that the format cannot carry is refused before a byte of it goes out: a "^" in the
// procedure name would end the name early, a byte 0 would end the message, and the server would
// lose the framing.
TEST_F(Exchange, ACallTheFormatCannotCarryIsRefusedBeforeAnythingIsSent) {
    struct Case {
        std::string procedure;
        std::string literal;
        const char* action;
    };
    const Case cases[] = {
        {"ZZ^ECHO", "", "remote procedure name"},
        {"^", "", "remote procedure name"},
        {"ZZ\0ECHO"s, "", "remote procedure name"},
        {"ZZ ECHO", "a\0b"s, "parameter 0"},
    };
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        TParams params;
        if (!c.literal.empty()) {
            params[0].Kind = pkLiteral;
            params[0].Value = c.literal;
        }
        const std::size_t before = server->Exchanges().size();
        const EBrokerError e =
            Raised<EBrokerError>([&] { CallServer(link, c.procedure, "0", &params, 2); });
        EXPECT_EQ(e.Code, kErrMessageFormat);
        EXPECT_EQ(e.Action, c.action);
        EXPECT_EQ(server->Exchanges().size(), before);
    }
    EXPECT_EQ(Call(link, "HVN IM HERE").Data, "1") << "the link stays usable";
    EXPECT_TRUE(server->Violations().empty()) << server->Violations().front();
}

// The reply's data is a zero-terminated text; the rest of the reply up to its end mark is read
// all the same, so the next call gets its own reply.
TEST_F(Exchange, AReplyEndsAtItsFirstByteZero) {
    Open();
    server->InjectFault("HVN GET BROKER INFO", Fault::RawReply("\0\0"
                                                               "15\0"
                                                               "\r\nhidden\x04"s)
                                                   .Once());
    EXPECT_EQ(Call(link, "HVN GET BROKER INFO").Data, "15");
    EXPECT_EQ(Call(link, "HVN IM HERE").Data, "1");
}

// After an exchange that failed, none is in progress: the blocking hook must not cut off a wait
// that is not an exchange.
TEST_F(Exchange, NoExchangeIsInProgressAfterOneFailed) {
    Open();
    for (const Fault& fault : {Fault::MError("X").Once(), Fault::Delay(1300).Once()}) {
        server->InjectFault("HVN GET BROKER INFO", fault);
        Raised<EBrokerError>([&] { Call(link, "HVN GET BROKER INFO", 1); });
        EXPECT_FALSE(Transport().CallInProgress());
        EXPECT_FALSE(Transport().CallDeadline());
    }
}

TEST_F(Exchange, AnMErrorRaises20002WithTheServerTextAndKeepsTheLink) {
    Open();
    server->InjectFault("HVN GET BROKER INFO", Fault::MError("M  ERROR=GETINFO+3^XUS").Once());
    const EBrokerError e = Raised<EBrokerError>([&] { Call(link, "HVN GET BROKER INFO"); });
    EXPECT_EQ(e.Code, 20002);
    EXPECT_EQ(e.Action, "M  ERROR=GETINFO+3^XUS");
    EXPECT_EQ(e.ErrorText, "M Error - Use ^KQVR");
    EXPECT_STREQ(e.what(), "Error encountered.\r\nFunction was: M  ERROR=GETINFO+3^XUS\r\n"
                           "Error was: M Error - Use ^KQVR");
    EXPECT_FALSE(Transport().CallInterrupted());
    EXPECT_EQ(Call(link, "HVN IM HERE").Data, "1") << "the link stays usable";
}

TEST_F(Exchange, AServerThatGoesAwayEndsTheCall) {
    Open();
    server->InjectFault("HVN IM HERE", Fault::CloseBeforeEnd().Once());
    EBrokerError e = Raised<EBrokerError>([&] { Call(link, "HVN IM HERE"); });
    EXPECT_EQ(e.Action, "connection lost");

    CloseLink(link);
    Open();
    server->InjectFault("HVN IM HERE", Fault::ResetConnection());
    e = Raised<EBrokerError>([&] { Call(link, "HVN IM HERE"); });
    EXPECT_EQ(e.Action, "recv");
    EXPECT_EQ(e.Code, 10054);
    EXPECT_EQ(e.ErrorText, "WSAECONNRESET");
}

TEST_F(Exchange, ATimeOutIsWsaeintrAndTheNextCallDrainsTheLateReply) {
    Open();
    server->InjectFault("HVN GET BROKER INFO", Fault::Delay(1500).Once());
    const auto start = Clock::now();
    const EBrokerError e = Raised<EBrokerError>([&] { Call(link, "HVN GET BROKER INFO", 1); });
    const auto waited = Clock::now() - start;
    EXPECT_EQ(e.Action, "recv");
    EXPECT_EQ(e.Code, 10004);
    EXPECT_EQ(e.ErrorText, "WSAEINTR");
    EXPECT_TRUE(Transport().CallInterrupted());
    EXPECT_GE(waited, fast.Lasting(std::chrono::milliseconds(990)))
        << "the limit counts whole seconds";

    // The late reply ("90", the keep-alive value) must not be taken for this call's "1".
    EXPECT_EQ(Call(link, "HVN IM HERE").Data, "1");
    EXPECT_FALSE(Transport().CallInterrupted());
    EXPECT_EQ(Call(link, "HVN GET BROKER INFO").Data, "90");
}

TEST_F(Exchange, ALateReplyIsDrainedByItsStructureNotByAPieceEndingInFour) {
    Open();
    // The late reply begins with the count byte 4 and comes byte by byte: a piece that ends in
    // 4 is not yet its end.
    Fault late = Fault::RawReply("\x04"
                                 "abcd"
                                 "\0"
                                 "late\x04"s);
    late.DelayMs = 1100;
    late.PieceBytes = 1;
    late.PieceGapMs = 20;
    late.Times = 1;
    server->InjectFault("HVN GET BROKER INFO", late);
    EXPECT_EQ(Raised<EBrokerError>([&] { Call(link, "HVN GET BROKER INFO", 1); }).Code, 10004);
    const TServerReply reply = Call(link, "HVN IM HERE");
    EXPECT_EQ(reply.Data, "1");
    EXPECT_EQ(reply.FirstSegment, "");
}

// A reply cut off by the time limit part-way: the drain before the next call must go on from
// where the cut-off call stopped, not read the rest of that reply as a reply of its own.
struct CutCase {
    const char* name;
    const char* procedure;
    Fault reply; // sent a byte every 400 ms, so that a 1-second limit cuts it after 3 bytes
    int nextLimit;
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

class ExchangeCutMidReply : public Exchange, public ::testing::WithParamInterface<CutCase> {};

TEST_P(ExchangeCutMidReply, TheNextCallDrainsTheRestAndGetsItsOwnReply) {
    const CutCase& c = GetParam();
    Open();
    Fault slow = c.reply;
    slow.PieceBytes = 1;
    slow.PieceGapMs = 400;
    slow.Times = 1;
    server->InjectFault(c.procedure, slow);
    EXPECT_EQ(Raised<EBrokerError>([&] { Call(link, c.procedure, 1); }).Code, 10004);
    ASSERT_TRUE(Transport().CallInterrupted());

    TServerReply reply;
    ASSERT_NO_THROW(reply = Call(link, "HVN IM HERE", c.nextLimit));
    EXPECT_EQ(reply.Data, "1");
    EXPECT_EQ(reply.FirstSegment, "");
    EXPECT_EQ(reply.SecondSegment, "");
    EXPECT_FALSE(Transport().CallInterrupted());
    EXPECT_EQ(Call(link, "HVN GET BROKER INFO").Data, "90");
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, ExchangeCutMidReply,
    ::testing::Values(
        // The end mark alone is left; read afresh it would be a count of 4.
        CutCase{"BeforeTheEndMark", "HVN IM HERE", Fault{}, 2},
        // Cut inside a first segment whose bytes look like a whole reply (0, 0, 4): read afresh
        // they would end the drain early and leave the real end for the next call.
        CutCase{"InsideASegmentHoldingTheByteFour", "HVN GET BROKER INFO",
                Fault::RawReply("\x05"
                                "xy\0\0\x04"
                                "\0"
                                "\x04"s),
                3}),
    [](const auto& tp) { return std::string(tp.param.name); });

// The late reply comes 0.9 s into the next call. The call's own limit counts from the end of the
// drain: a reply 0.6 s after it is in time, and a reply that never comes cuts the call off one
// limit after the drain, so the exchange takes at most two limits.
TEST_F(Exchange, ACallAfterADrainHasItsFullTimeLimit) {
    Open();
    server->InjectFault("HVN GET BROKER INFO", Fault::Delay(1900).Once());
    EXPECT_EQ(Raised<EBrokerError>([&] { Call(link, "HVN GET BROKER INFO", 1); }).Code, 10004);
    server->InjectFault("HVN IM HERE", Fault::Delay(600).Once());
    EXPECT_EQ(Call(link, "HVN IM HERE", 1).Data, "1");

    server->InjectFault("HVN GET BROKER INFO", Fault::Delay(1900).Once());
    server->InjectFault("HVN IM HERE", Fault::Silence().Once());
    EXPECT_EQ(Raised<EBrokerError>([&] { Call(link, "HVN GET BROKER INFO", 1); }).Code, 10004);
    const auto start = Clock::now();
    const EBrokerError e = Raised<EBrokerError>([&] { Call(link, "HVN IM HERE", 1); });
    const auto waited = Clock::now() - start;
    EXPECT_EQ(e.Action, "recv");
    EXPECT_EQ(e.Code, 10004);
    EXPECT_TRUE(
        server->WaitUntil([&] { return !server->ExchangesOf("HVN IM HERE").empty(); }, 1000))
        << "the drain ended and the call was sent";
    EXPECT_GE(waited, fast.Lasting(std::chrono::milliseconds(1800)));
    EXPECT_LT(waited, fast.Lasting(std::chrono::milliseconds(2500)));
    EXPECT_TRUE(server->Violations().empty()) << server->Violations().front();
}

TEST_F(Exchange, ADrainEndsWhenTheServerHasClosed) {
    Open();
    Fault gone = Fault::CloseBeforeEnd();
    gone.DelayMs = 1300;
    server->InjectFault("HVN GET BROKER INFO", gone);
    EXPECT_EQ(Raised<EBrokerError>([&] { Call(link, "HVN GET BROKER INFO", 1); }).Code, 10004);
    const EBrokerError e = Raised<EBrokerError>([&] { Call(link, "HVN IM HERE", 2); });
    EXPECT_EQ(e.Action, "connection lost");
    EXPECT_TRUE(server->ExchangesOf("HVN IM HERE").empty()) << "nothing is sent into a dead link";
}

TEST_F(Exchange, ADrainThatNeverEndsGivesTheLinkUpWithinTheLimit) {
    Open();
    server->InjectFault("HVN GET BROKER INFO", Fault::Silence());
    EXPECT_EQ(Raised<EBrokerError>([&] { Call(link, "HVN GET BROKER INFO", 1); }).Code, 10004);
    const auto start = Clock::now();
    const EBrokerError e = Raised<EBrokerError>([&] { Call(link, "HVN IM HERE", 1); });
    EXPECT_LT(Clock::now() - start, fast.Lasting(std::chrono::seconds(3)))
        << "the drain is bounded by the limit";
    EXPECT_EQ(e.Action, "connection lost");
    EXPECT_EQ(e.Code, 10060);
    EXPECT_EQ(e.ErrorText, "WSAETIMEDOUT");
}

TEST_F(Exchange, TheLimitBoundsTheWholeExchangeNotEachReceive) {
    Open();
    // Every piece comes well within a second, the whole reply does not.
    server->InjectFault("HVN IM HERE", Fault::Pieces(1, 400).Once());
    EXPECT_EQ(Raised<EBrokerError>([&] { Call(link, "HVN IM HERE", 1); }).Code, 10004);
}

TEST_F(Exchange, AReplyPastItsCapIsRefusedAndTheLinkIsShut) {
    Open();
    server->InjectFault("HVN GET BROKER INFO", Fault::Flood(kMaxReplyBytes + 1).Once());
    const EBrokerError e = Raised<EBrokerError>([&] { Call(link, "HVN GET BROKER INFO", 10); });
    EXPECT_EQ(e.Action, "recv");
    EXPECT_EQ(e.Code, 10040);
    EXPECT_EQ(e.ErrorText, "WSAEMSGSIZE");
    // The rest of that reply must not be read as the next one: the next call finds the link
    // gone, with a code on which the broker opens a new link.
    const EBrokerError next = Raised<EBrokerError>([&] { Call(link, "HVN IM HERE"); });
    EXPECT_EQ(next.Action, "send");
    EXPECT_EQ(next.Code, 10058);
}

TEST_F(Exchange, TheKeepAliveLeavesTheCursorAloneOtherCallsShowTheHourglass) {
    Open();
    test::RecordingUi ui;
    Call(link, "HVN IM HERE");
    EXPECT_TRUE(ui.changes.empty());

    Call(link, "HVN GET BROKER INFO");
    EXPECT_EQ(ui.changes, (std::vector<ui::Cursor>{ui::Cursor::HourGlass, ui::Cursor::Arrow}));

    ui.changes.clear();
    ui.cursor = ui::Cursor::HourGlass;
    Call(link, "HVN GET BROKER INFO");
    EXPECT_TRUE(ui.changes.empty()) << "a cursor that was not the arrow is left as it is";

    ui.cursor = ui::Cursor::Arrow;
    server->InjectFault("HVN GET BROKER INFO", Fault::MError("X").Once());
    Raised<EBrokerError>([&] { Call(link, "HVN GET BROKER INFO"); });
    EXPECT_EQ(ui.cursor, ui::Cursor::Arrow);
}

TEST_F(Exchange, ASendOnNoSocketFails) {
    ASSERT_EQ(sock::Startup(), 0);
    const EBrokerError e = Raised<EBrokerError>([&] { Call(sock::kNoSocket, "HVN IM HERE"); });
    EXPECT_EQ(e.Action, "send");
    EXPECT_EQ(e.Code, 10038);
    sock::Cleanup();
}

TEST(ReadCountedText, ReadsASegmentThatArrivesInPieces) {
    ASSERT_EQ(sock::Startup(), 0);
    sock::TSocket listener = sock::OpenSocket();
    ASSERT_EQ(sock::Bind(listener, {0x7F000001, 0}), 0);
    ASSERT_EQ(sock::Listen(listener, 1), 0);
    sock::Address at;
    sock::GetSockName(listener, &at);
    sock::TSocket reader = sock::OpenSocket();
    ASSERT_EQ(sock::Connect(reader, at), 0);
    sock::TSocket writer = sock::Accept(listener, nullptr);

    std::thread send([&] {
        for (const char* piece : {"\x05", "ab", "cde", "\x00"}) {
            sock::Send(writer, piece, piece[0] == 0 ? 1 : std::strlen(piece));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        sock::CloseSocket(writer);
    });
    EXPECT_EQ(ReadCountedText(reader), "abcde");
    EXPECT_EQ(ReadCountedText(reader), "");
    send.join();
    EXPECT_EQ(Raised<EBrokerError>([&] { ReadCountedText(reader); }).Action, "connection lost");
    sock::Cleanup();
}

} // namespace
} // namespace orvek
