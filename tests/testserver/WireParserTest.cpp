// The server's strict reading of what clients send: what the client builds reads back with no
// violation, and every count that does not match is named.

#include "tools/testserver/WireParser.h"

#include "broker/params/Params.h"
#include "broker/wire/Link.h"
#include "broker/wire/Request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvek::testserver {
namespace {

using namespace std::string_literals;
using Status = ParseResult::Status;

// The client's builders leave out the "{HVN}" in front of a message; the parser expects it.
std::string Framed(const std::string& message) {
    return "{HVN}" + message;
}

TEST(WireParser, ReadsWhatTheClientBuilds) {
    // One parameter of each kind, plus an empty list. As the undefined one is dropped, the rest
    // move down by one: `params[1]` comes back as `m.Params[0]`, `params[4]` as `m.Params[3]`.
    TParams params;
    params[0].Kind = pkUndefined;
    params[1].Kind = pkLiteral;
    params[1].Value = "lit";
    params[2].Kind = pkReference;
    params[2].Value = "X(1)";
    params[3].Kind = pkList;
    params[3].Mult["0"] = "0^first";
    params[3].Mult["1"] = "";
    params[4].Kind = pkList;
    const std::string bytes = Framed(BuildRequest("ZRM UPLOAD", "1.1", &params));
    // The bytes behind the message must be left alone: `Consumed` tells a caller where the next
    // message starts.
    const ParseResult r = ParseMessage(bytes + "next message");
    ASSERT_EQ(r.Outcome, Status::Complete);
    EXPECT_EQ(r.Consumed, bytes.size());
    const WireMessage& m = r.Message;
    EXPECT_TRUE(m.Violations.empty()) << m.Violations.front();
    EXPECT_EQ(m.MessageKind, WireMessage::Kind::Call);
    EXPECT_EQ(m.Procedure, "ZRM UPLOAD");
    EXPECT_EQ(m.Version, "1.1");
    EXPECT_TRUE(m.ListFlag);
    ASSERT_EQ(m.Params.size(), 4u) << "the undefined parameter is not sent";
    EXPECT_EQ(m.Params[0].Value, "lit");
    EXPECT_EQ(m.Params[1].Code, '1');
    ASSERT_EQ(m.Params[2].Entries.size(), 2u);
    // An empty entry value travels as a single byte 1, and the parser keeps it in that raw form.
    // `EntryValue` turns it back into the empty string, so entries should be read through it.
    EXPECT_EQ(m.Params[2].Entries[1], (std::pair<std::string, std::string>{"1", "\x01"}));
    EXPECT_EQ(EntryValue(m.Params[2].Entries[1].second), "");
    EXPECT_TRUE(m.Params[3].Entries.empty());
}

TEST(WireParser, ReadsTheHandshakeAndTheGoodbye) {
    ParseResult r = ParseMessage(Framed(BuildHandshake("10.1.2.3", 1234, "WS1")));
    ASSERT_EQ(r.Outcome, Status::Complete);
    EXPECT_EQ(r.Message.MessageKind, WireMessage::Kind::Handshake);
    EXPECT_EQ(r.Message.Address, "10.1.2.3");
    EXPECT_EQ(r.Message.Port, 1234);
    EXPECT_EQ(r.Message.HostName, "WS1");
    EXPECT_TRUE(r.Message.Violations.empty());

    r = ParseMessage(Framed(GoodbyeMessage()));
    ASSERT_EQ(r.Outcome, Status::Complete);
    EXPECT_EQ(r.Message.MessageKind, WireMessage::Kind::Goodbye);
    // 5 bytes of "{HVN}", then "00010", "00005" and "#BYE#" with 5 each.
    EXPECT_EQ(r.Consumed, 20u);
}

TEST(WireParser, NamesEveryFieldOfAHandshakeThatIsNotSound) {
    // Builds the frame with correct counts around any text, so that only the text's fields can be
    // wrong.
    auto handshake = [](const std::string& text) {
        return Framed(LengthPrefixed(BytePrefixed("1.108") + LengthPrefixed(text, 5), 5));
    };
    const std::pair<std::string, std::string> cases[] = {
        {"TCPconnectX^10.1.2.3^1234^WS1^", "handshake starts with 'TCPconnectX', not 'TCPconnect'"},
        {"TCPconnect^10.1.2.3^0^WS1^", "handshake port 0 is not between 1 and 65535"},
        {"TCPconnect^10.1.2.3^65536^WS1^", "handshake port 65536 is not between 1 and 65535"},
        {"TCPconnect^127.1^1234^WS1^", "handshake address '127.1' is not a dotted IPv4 address"},
        {"TCPconnect^010.1.2.3^1234^WS1^",
         "handshake address '010.1.2.3' is not a dotted IPv4 address"},
        {"TCPconnect^ws1.example^1234^WS1^",
         "handshake address 'ws1.example' is not a dotted IPv4 address"},
        {"TCPconnect^10.1.2.3^1234^^", "handshake without a host name"},
        {"TCPconnect^10.1.2.3^1234^W\0S1^"s, "a byte 0 in the handshake text"},
    };
    for (const auto& [text, violation] : cases) {
        const ParseResult r = ParseMessage(handshake(text));
        // An unsound field doesn't spoil the framing: the message still counts as complete and as
        // a handshake, with the fault listed in `Violations`.
        ASSERT_EQ(r.Outcome, Status::Complete) << text;
        EXPECT_EQ(r.Message.MessageKind, WireMessage::Kind::Handshake) << text;
        EXPECT_EQ(r.Message.Violations, std::vector<std::string>{violation}) << text;
    }
    // 65535 is the highest port allowed, the counterpart to 65536 above.
    EXPECT_TRUE(
        ParseMessage(handshake("TCPconnect^10.1.2.3^65535^WS1^")).Message.Violations.empty());
}

TEST(WireParser, WaitsForTheRestOfAMessage) {
    TParams params;
    params[0].Kind = pkList;
    params[0].Mult["0"] = "KEY";
    const std::string bytes = Framed(BuildRequest("ZRM UPLOAD", "0", &params));
    // Runs over every cut from no bytes at all to one byte short. A cut must never be taken for a
    // broken message, or a request that arrives in pieces would be refused.
    for (std::size_t n = 0; n < bytes.size(); ++n)
        EXPECT_EQ(ParseMessage(bytes.substr(0, n)).Outcome, Status::NeedMore) << n << " bytes";
}

TEST(WireParser, AShortCallReadsTheSameAloneAndWithTheNextMessageBehindIt) {
    // The body count claims 20 bytes; the call (an empty header block and the call text "0")
    // ends after 9, before the handshake's mark could have been told from it.
    const std::string call = Framed("00017|\x01"
                                    "0"
                                    "00020"
                                    "000"
                                    "00001"
                                    "0");
    const ParseResult alone = ParseMessage(call);
    ASSERT_EQ(alone.Outcome, Status::Complete);
    EXPECT_EQ(alone.Consumed, call.size());
    const ParseResult followed = ParseMessage(call + Framed("0001000005#BYE#"));
    ASSERT_EQ(followed.Outcome, Status::Complete);
    // Going by the claimed 20 would have eaten 11 bytes of the good-bye behind the call.
    EXPECT_EQ(followed.Consumed, call.size());
    EXPECT_EQ(followed.Message.Violations, alone.Message.Violations);
    EXPECT_EQ(alone.Message.MessageKind, WireMessage::Kind::Call);
}

TEST(WireParser, NamesEveryCountThatDoesNotMatch) {
    // The counts nest: 18 for the call text, 33 = 10 + 5 + 18 for the body, 41 = 1 + 1 + 1 + 5 +
    // 33 for the message. A case that changes a length must carry it through all of them, as the
    // one with kind code '9' does: 6 bytes more give 24, 39 and 47.
    const std::string good = "00041|\x01"
                             "0"
                             "00033"
                             "007HVN;;;;"
                             "00018"
                             "0HVN IM HERE^00000"s;
    // The unspoiled message must pass first, or the cases below would not show that their own
    // change is what is named.
    ASSERT_TRUE(ParseMessage(Framed(good)).Message.Violations.empty());

    const std::pair<std::string, std::string> cases[] = {
        {"00042" + good.substr(5) + "x", "message count says 42, 41 bytes follow"},
        {"00041|\x01"
         "0"
         "00033"
         "007HVN;;;X"
         "00018"
         "0HVN IM HERE^00000"s,
         "header block 'HVN;;;X'"},
        {"00041|\x01"
         "0"
         "00033"
         "007HVN;;;;"
         "00018"
         "1HVN IM HERE^00000"s,
         "list flag is 1 without a list parameter"},
        {"00041|\x01"
         "0"
         "00033"
         "007HVN;;;;"
         "00018"
         "0HVN IM HERE^00001"s,
         "descriptor count says 1, 0 bytes follow"},
        {"00041|\x00"
         "00033"
         "007HVN;;;;"
         "00018"
         "0HVN IM HERE^00000x"s,
         "empty version (it must be sent as '0')"},
        {"00047|\x01"
         "0"
         "00039"
         "007HVN;;;;"
         "00024"
         "0HVN IM HERE^000060039ab"s,
         "parameter kind code '9'"},
        // A body too short for a handshake text is a call's, read at once.
        {"00016|\x01"
         "0"
         "00000"
         "000"
         "00000"s,
         "header block ''"},
        {"00028|\x01"
         "0"
         "00020"
         "007HVN;;;;"
         "00005"
         "0A\0B^"s,
         "a byte 0 in the procedure name"},
    };
    for (const auto& [message, violation] : cases) {
        const ParseResult r = ParseMessage(Framed(message));
        ASSERT_EQ(r.Outcome, Status::Complete) << violation;
        ASSERT_FALSE(r.Message.Violations.empty()) << violation;
        // Only the first violation is compared, since one wrong byte may lead to further ones.
        EXPECT_EQ(r.Message.Violations.front(), violation);
    }
}

TEST(WireParser, BreaksOnAMessageLongerThanItsCountCanSay) {
    // A list runs on past the 99,999 bytes a message count can say (the count keeps its last
    // five digits): broken whole and in pieces alike.
    std::string lines;
    // The entries alone exceed the limit, whatever stands before them. Each round adds 12 bytes:
    // the subscript "abc" and the value "def", each behind its three-digit length.
    while (lines.size() <= kMaxRequestBytes)
        lines += "003abc003def";
    // The descriptor "0032.x" has length 3, kind code '2' for a list, and ".x"; the entries follow
    // after the body and end with "000".
    const std::string call = "1ZRM UPLOAD^000060032.x";
    const std::string body = "007HVN;;;;" + LengthPrefixed(call, 5);
    const std::string message = "{HVN}12345|\x01"
                                "0" +
                                LengthPrefixed(body, 5) + lines + "000";
    // The first cut is one byte over the limit and still without the list's end, yet it must be
    // broken, not NeedMore, or a reader would go on collecting without bound. The 100009 is 5 for
    // "{HVN}", 5 for the count and 99,999.
    for (const std::size_t n : {kMaxRequestBytes + 1, message.size()}) {
        const ParseResult r = ParseMessage(std::string_view(message).substr(0, n));
        EXPECT_EQ(r.Outcome, Status::Broken) << n;
        EXPECT_EQ(r.Error, "message larger than 100009 bytes");
    }
}

TEST(WireParser, BreaksOnBytesThatCannotBeFramed) {
    // In turn: no opening brace, a letter in the message count, a text in the good-bye's place
    // that is not "#BYE#", and a letter in the body count. The last has only 8 of its 41 bytes,
    // but more bytes could not mend it, so it is broken at once.
    for (const std::string& bytes : {"HVN}00010"s, "{HVN}00x10"s, "{HVN}0001000005#HI!#"s,
                                     "{HVN}00041|\x01"
                                     "0"
                                     "0003x"s}) {
        const ParseResult r = ParseMessage(bytes);
        EXPECT_EQ(r.Outcome, Status::Broken) << bytes;
        EXPECT_FALSE(r.Error.empty());
    }
}

} // namespace
} // namespace orvek::testserver
