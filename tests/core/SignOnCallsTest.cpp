// The sign-on calls' typed answers against the stand-in server: one table over every call, with
// the site's own answers and scripted replies for the shapes the site never sends (short
// replies, odd numbers). A part that a reply lacks reads as "(short)", one that is not a number
// as "(not a number)": the readers raise there, as reading the line does.

#include "broker/core/SignOnCalls.h"
#include "broker/core/RPCBroker.h"
#include "broker/core/SignOnReplies.h"
#include "platform/Errors.h"
#include "tests/core/BrokerTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace orvek {
namespace {

using testserver::Fault;

constexpr char kToken[] = "ANN-TOKEN-0001";
constexpr char kMappingToken[] = "ANN-MAPPING-0001";

// A string literal or other char pointer passed to Text would land here and read "yes", since a
// pointer converts to bool before it converts to std::string. Readers of texts therefore have to
// return std::string.
std::string Text(bool value) {
    return value ? "yes" : "no";
}
std::string Text(int value) {
    return std::to_string(value);
}
std::string Text(const std::string& value) {
    return value;
}
// The switch has no default, so a compiler can warn when a new state gets no text. The "?" is
// reached only by a value outside the three.
std::string Text(SignOnState state) {
    switch (state) {
    case SignOnState::CodesNeeded:
        return "codes";
    case SignOnState::SignedOn:
        return "signed on";
    case SignOnState::SingleSignOn:
        return "single sign-on";
    }
    return "?";
}
// An empty line in the middle shows as "||", as in the user info row. Empty lines at the start
// leave no mark, because the separator is added only once there is text.
std::string Text(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : "|") + line;
    return text;
}
// The brackets keep a list that is present but empty, "[]", apart from no list at all, "none".
std::string Text(const std::optional<std::vector<std::string>>& lines) {
    return lines ? "[" + Text(*lines) + "]" : "none";
}
// A "*" marks a default entry. More than one entry may carry it, as MAIN and WEST do in the
// divisions row.
std::string Text(const std::vector<DivisionEntry>& entries) {
    std::vector<std::string> texts;
    for (const DivisionEntry& e : entries)
        texts.push_back(e.ListText() + (e.IsDefault ? "*" : ""));
    return Text(texts);
}

// "name=value", or what reading it raised.
template <class Read> std::string Part(const char* name, Read&& read) {
    std::string value;
    // The read happens inside the try, which is why callers pass a lambda and not a value: a part
    // that raises becomes "(short)" or "(not a number)" and the other parts are still read. An
    // exception of another kind passes through and fails the test.
    try {
        // Text overloads have to stand above this template. For built-in and standard types the
        // call finds only those declared before it.
        value = Text(read());
    } catch (const EListIndexError&) {
        value = "(short)";
    } catch (const EConvertError&) {
        value = "(not a number)";
    }
    return std::string(name) + "=" + value;
}

// The braced list is evaluated from left to right, so the readers run in the order in which they
// are printed. No part is empty, as each holds at least "name=", so neighbours are always set
// apart by a space.
std::string Parts(std::initializer_list<std::string> parts) {
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : " ") + part;
    return text;
}

// The readers differ on missing lines. For the reply "S", "V" the uci and the port raise, while
// the state reads as codes and the proxies as an empty list.
std::string Describe(const SignOnSetup& s) {
    return Parts({Part("server", [&] { return s.ServerName(); }),
                  Part("volume", [&] { return s.Volume(); }), Part("uci", [&] { return s.Uci(); }),
                  Part("port", [&] { return s.Port(); }), Part("state", [&] { return s.State(); }),
                  Part("proxies", [&] { return s.ProxyServers(); })});
}

// The user number is read twice, as text and as a number, because the two can part: "12x" counts
// as accepted, yet AcceptedAsNumber raises. The reason is a short wording for wrong or expired
// codes, repeats the message when the user is -1, and is empty for accepted codes.
std::string Describe(const CodesAnswer& a) {
    return Parts({Part("user", [&] { return a.UserNumber(); }),
                  Part("accepted", [&] { return a.Accepted(); }),
                  Part("number", [&] { return a.AcceptedAsNumber(); }),
                  Part("invalid", [&] { return a.CodesRefused(); }),
                  Part("refused", [&] { return a.SignOnRefused(); }),
                  Part("expired", [&] { return a.VerifyCodeExpired(); }),
                  Part("message", [&] { return a.Message(); }),
                  Part("reason", [&] { return a.RefusalReason(); }),
                  Part("messages", [&] { return a.Messages(); })});
}

// Changed and Reason are plain fields, so reading them raises nothing for Part to catch. Whatever
// a reply makes ChangeVerifyCode raise comes out of the call itself and fails the test.
std::string Describe(const VerifyCodeChangeAnswer& a) {
    return Parts(
        {Part("changed", [&] { return a.Changed; }), Part("reason", [&] { return a.Reason; })});
}

// The count is read without the entries: a reply that says 3 and holds one line gives count=3
// entries=(short). A count that is not a number makes both raise.
std::string Describe(const DivisionReply& d) {
    return Parts(
        {Part("count", [&] { return d.Count(); }), Part("entries", [&] { return d.Entries(); })});
}

std::string Describe(const TokenSetup& t) {
    return Part("accepted", [&] { return t.Accepted(); });
}

std::string Describe(const SignOnDetails& d) {
    return Parts({Part("established", [&] { return d.Established(); }),
                  Part("reason", [&] { return d.Reason(); })});
}

std::string Describe(const MappingAnswer& a) {
    return Parts(
        {Part("failed", [&] { return a.Failed; }), Part("reason", [&] { return a.Reason; })});
}

class SignOnCallsTest : public test::ServerFixture {
protected:
    SignOnCallsTest() {
        server.EditSite([](testserver::Site& site) {
            site.IntroLines = {"Welcome to the test site.", "See https://example.org/help"};
            testserver::SiteUser* ann = site.FindUser("ANN");
            // ASSERT_NE returns from the lambda only, which is enough to keep the null pointer
            // from being used below. The test itself still runs, with the failure recorded.
            ASSERT_NE(ann, nullptr);
            ann->AppHandles = {"HANDLE-1"};
            // Sign-on tokens and mapping tokens are separate lists of the user: SetUpWithToken is
            // tried with the first kind, MapAccount with the second.
            ann->Tokens = {kToken};
            ann->MappingTokens = {kMappingToken};
        });
    }
};

TEST_F(SignOnCallsTest, EachCallReadsItsAnswer) {
    struct Case {
        const char* what;
        const char* procedure;            // whose reply is scripted when `reply` is set
        // An empty optional leaves the answer to the site, while "" scripts a reply without data,
        // as the row without verify code help does. A row that sets a reply must also name its
        // procedure.
        std::optional<std::string> reply; // the scripted reply's data
        std::function<std::string(SignOnCalls&)> call;
        std::string expected;
    };
    const auto setup = [](SignOnCalls& c) { return Describe(c.Setup()); };
    const auto ann = [](SignOnCalls& c) { return Describe(c.SendCodes("ANN12345", "ANNVC123")); };
    // Signs on as a user with three divisions, since Ann has none. This replaces Ann on the shared
    // connection until the loop signs her on again for the next row.
    const auto asMulti = [](SignOnCalls& c) { c.SendCodes("MULTI001", "MULTI002"); };
    // The stretch that the accepted answers have in common: nothing refused and no message or
    // reason. Rows put the user and number parts before it and the messages after it.
    const std::string annRefused = "invalid=no refused=no expired=no message= reason=";
    // In the scripted "KQN AV CODE" replies the first line is the user, the sixth the message
    // count, and the messages follow. So 42, 0, 0, an empty line, 0, 2, Hi, Bye gives [Hi|Bye].
    // Without Bye the count runs past the end and reads as (short), and a count that is missing or
    // 0 gives none.
    const Case cases[] = {
        // "KQN SIGNON SETUP"
        {"set-up",
         nullptr,
         {},
         setup,
         "server=ORVEK-TEST volume=ROU uci=ORV port=9200 state=codes proxies="},
        {"set-up offering single sign-on", "KQN SIGNON SETUP",
         "S\r\nV\r\nU\r\nP\r\n5\r\n-1\r\nAP1\r\nAP2\r\n", setup,
         "server=S volume=V uci=U port=P state=single sign-on proxies=AP1|AP2"},
        {"set-up without codes", "KQN SIGNON SETUP", "S\r\nV\r\nU\r\nP\r\n5\r\n1\r\n", setup,
         "server=S volume=V uci=U port=P state=signed on proxies="},
        {"set-up of five lines", "KQN SIGNON SETUP", "S\r\nV\r\nU\r\nP\r\n1\r\n", setup,
         "server=S volume=V uci=U port=P state=codes proxies="},
        {"short set-up", "KQN SIGNON SETUP", "S\r\nV\r\n", setup,
         "server=S volume=V uci=(short) port=(short) state=codes proxies="},

        // "KQN INTRO MSG"
        {"intro",
         nullptr,
         {},
         [](SignOnCalls& c) { return Text(c.Intro().Lines()); },
         "Welcome to the test site.|See https://example.org/help"},

        // "KQN AV CODE"
        {"accepted codes",
         nullptr,
         {},
         ann,
         "user=42 accepted=yes number=yes " + annRefused + " messages=none"},
        {"wrong codes",
         nullptr,
         {},
         [](SignOnCalls& c) { return Describe(c.SendCodes("ANN12345", "WRONG")); },
         "user=0 accepted=no number=no invalid=yes refused=no expired=no "
         "message=Not a valid ACCESS CODE/VERIFY CODE pair. "
         "reason=Invalid Access/Verify Codes messages=none"},
        {"expired verify code",
         nullptr,
         {},
         [](SignOnCalls& c) { return Describe(c.SendCodes("EXPIRED1", "OLDCODE1")); },
         "user=0 accepted=no number=no invalid=yes refused=no expired=yes "
         "message=VERIFY CODE must be changed before continued use. "
         "reason=Expired Verify Code messages=none"},
        {"refused sign-on",
         nullptr,
         {},
         [](SignOnCalls& c) { return Describe(c.SendCodes("LOCKED01", "LOCKED02")); },
         "user=-1 accepted=no number=no invalid=no refused=yes expired=no "
         "message=This account is locked. reason=This account is locked. messages=none"},
        {"messages after the sign-on", "KQN AV CODE", "42\r\n0\r\n0\r\n\r\n0\r\n2\r\nHi\r\nBye\r\n",
         ann, "user=42 accepted=yes number=yes " + annRefused + " messages=[Hi|Bye]"},
        {"no message count", "KQN AV CODE", "42\r\n0\r\n0\r\n\r\n0\r\n", ann,
         "user=42 accepted=yes number=yes " + annRefused + " messages=none"},
        {"messages fewer than counted", "KQN AV CODE", "42\r\n0\r\n0\r\n\r\n0\r\n2\r\nHi\r\n", ann,
         "user=42 accepted=yes number=yes " + annRefused + " messages=(short)"},
        // The last message line was counted in an int that overflowed (seen under UBSan).
        {"a message count past any line", "KQN AV CODE",
         "42\r\n0\r\n0\r\n\r\n0\r\n2147483647\r\nHi\r\n", ann,
         "user=42 accepted=yes number=yes " + annRefused + " messages=(short)"},
        {"a user number as a text", "KQN AV CODE", "12x\r\n0\r\n0\r\n\r\n0\r\n0\r\n", ann,
         "user=12x accepted=yes number=(not a number) " + annRefused + " messages=none"},
        {"a reply of one line", "KQN AV CODE", "0", ann,
         "user=0 accepted=no number=no invalid=yes refused=(short) expired=(short) "
         "message=(short) reason=(short) messages=none"},
        {"application handle",
         nullptr,
         {},
         [](SignOnCalls& c) { return Describe(c.SendApplicationHandle("HANDLE-1")); },
         "user=42 accepted=yes number=yes " + annRefused + " messages=none"},

        // "KQN CVC" and "KQN AV HELP" (as Ann, whose verify code is ANNVC123)
        {"verify code change refused",
         nullptr,
         {},
         [](SignOnCalls& c) {
             // The change has to be refused: the loop signs on with ANNVC123 before each row, so a
             // change that went through would stop the rows after this one.
             return Describe(c.ChangeVerifyCode("annvc123", "newcode9", "other999"));
         },
         "changed=no reason=The confirmation does not match the new code."},
        {"verify code change without a reason", "KQN CVC", "1",
         [](SignOnCalls& c) { return Describe(c.ChangeVerifyCode("a", "b", "b")); },
         "changed=no reason="},
        {"verify code help",
         nullptr,
         {},
         [](SignOnCalls& c) { return c.VerifyCodeHelp(); },
         "Enter a code of 8 to 20 characters with letters and digits."},
        {"no verify code help", "KQN AV HELP", "",
         [](SignOnCalls& c) { return c.VerifyCodeHelp(); }, ""},

        // "KQN GET USER INFO"
        {"user info",
         nullptr,
         {},
         [](SignOnCalls& c) { return Text(c.GetUserInfo().Fields()); },
         "42|ANN,PHARMACIST|Ann Pharmacist||PHARMACIST|PHARMACY|EN|300"},
        {"user info of five lines", "KQN GET USER INFO", "n0\r\nn1\r\nn2\r\nd3\r\nn4\r\n",
         [](SignOnCalls& c) { return Text(c.GetUserInfo().Fields()); }, "n0|n1|n2|d3|n4"},
        {"user info of ten lines", "KQN GET USER INFO",
         "0\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9",
         [](SignOnCalls& c) { return Text(c.GetUserInfo().Fields()); }, "0|1|2|3|4|5|6|7"},

        // "KQN DIVISION GET" and "KQN DIVISION SET"
        {"no divisions",
         nullptr,
         {},
         [](SignOnCalls& c) { return Describe(c.GetDivisions()); },
         "count=0 entries="},
        {"divisions",
         nullptr,
         {},
         [&](SignOnCalls& c) {
             asMulti(c);
             return Describe(c.GetDivisions());
         },
         "count=3 entries=(500) MAIN*|(10) EAST|(9) WEST*"},
        {"divisions fewer than counted", "KQN DIVISION GET", "3\r\n1^A^1^1\r\n",
         [](SignOnCalls& c) { return Describe(c.GetDivisions()); }, "count=3 entries=(short)"},
        {"a division line of two pieces", "KQN DIVISION GET", "1\r\n1^A\r\n",
         [](SignOnCalls& c) { return Describe(c.GetDivisions()); }, "count=1 entries=() A"},
        {"a count that is not a number", "KQN DIVISION GET", "many\r\n1^A^1\r\n",
         [](SignOnCalls& c) { return Describe(c.GetDivisions()); },
         "count=(not a number) entries=(not a number)"},
        {"division accepted",
         nullptr,
         {},
         [&](SignOnCalls& c) {
             asMulti(c);
             // "10" is one of the divisions that this user is offered, (10) EAST. The next row's
             // "77" is not in that list and is refused.
             return Text(c.SetDivision("10"));
         },
         "yes"},
        {"division refused",
         nullptr,
         {},
         [&](SignOnCalls& c) {
             asMulti(c);
             return Text(c.SetDivision("77"));
         },
         "no"},

        // "KQNT SIGNON SETUP", "KQNT GET SIGNON DETAILS" and "KQNT TOKEN"
        {"token accepted, details",
         nullptr,
         {},
         [](SignOnCalls& c) {
             // The set-up is kept in a variable so that it runs first. Inside one "+" expression
             // the order of the two calls would not be fixed, and the details depend on the token
             // having been sent. A later row expects no token sign-on, so this one must not last
             // past its row.
             const std::string setUp = Describe(c.SetUpWithToken(kToken));
             return setUp + " " + Describe(c.GetSignOnDetails());
         },
         "accepted=yes established=yes reason="},
        {"token refused",
         nullptr,
         {},
         [](SignOnCalls& c) { return Describe(c.SetUpWithToken("NOT-A-TOKEN")); },
         "accepted=no"},
        {"details without a token",
         nullptr,
         {},
         [](SignOnCalls& c) { return Describe(c.GetSignOnDetails()); },
         "established=no reason=No token sign-on was set up."},
        {"short details", "KQNT GET SIGNON DETAILS", "0",
         [](SignOnCalls& c) { return Describe(c.GetSignOnDetails()); },
         "established=no reason=(short)"},
        {"account mapped",
         nullptr,
         {},
         [](SignOnCalls& c) { return Describe(c.MapAccount(kMappingToken)); },
         "failed=no reason="},
        {"mapping refused",
         nullptr,
         {},
         [](SignOnCalls& c) { return Describe(c.MapAccount("NOT-A-TOKEN")); },
         "failed=yes reason=The token is not valid for mapping."},
    };
    // One connection serves the whole table, so what a row leaves behind on the server can reach
    // the next. The clearing and the fresh sign-on in the loop give each row the same start.
    auto broker = NewBroker();
    broker->SetConnected(true);
    ASSERT_TRUE(broker->Connected()) << broker->LastErrorText();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // As Ann again, for the calls that need a signed-on user.
        SignOnCalls calls(*broker);
        // Goes before the sign-on: a scripted reply that an earlier row left unused could
        // otherwise answer it in the site's place.
        server.ClearFaults();
        ASSERT_TRUE(calls.SendCodes("ANN12345", "ANNVC123").Accepted());
        // Scripted only after the sign-on as Ann. That call would otherwise use up a one-time "KQN
        // AV CODE" reply meant for the row's own call.
        if (c.reply)
            server.InjectFault(c.procedure, Fault::Reply(*c.reply).Once());
        // A wrong text fails this row and the loop goes on. A failed sign-on above, or an
        // exception that leaves the call, ends the whole table.
        EXPECT_EQ(c.call(calls), c.expected);
    }
}

TEST(SignOnRepliesTest, TheProxysAnswer) {
    struct Case {
        std::string answer;
        std::string expected;
    };
    // The pieces are cut at "^": the first is the status, the third the token, the fourth the
    // account, and further ones are ignored. "1^x^MAP-1^WORKSTATION\ann^more" thus gives 1, MAP-1
    // and WORKSTATION\ann. A missing token or account reads as empty, but a status that is empty
    // or not a number raises.
    const Case cases[] = {
        {"0^^TOKEN-1^ann", "status=0 token=TOKEN-1 account=ann"},
        {"1^x^MAP-1^WORKSTATION\\ann^more", "status=1 token=MAP-1 account=WORKSTATION\\ann"},
        {"-1^Unable to get response", "status=-1 token= account="},
        {"", "status=(not a number) token= account="},
        {"yes^^T", "status=(not a number) token=T account="},
    };
    for (const Case& c : cases) {
        // Each piece is read on its own, so a status that raises does not hide the token: "yes^^T"
        // still gives token=T.
        EXPECT_EQ(Parts({Part("status", [&] { return ProxyAnswerStatus(c.answer); }),
                         Part("token", [&] { return ProxyAnswerToken(c.answer); }),
                         Part("account", [&] { return ProxyAnswerAccount(c.answer); })}),
                  c.expected)
            << c.answer;
    }
}

} // namespace
} // namespace orvek
