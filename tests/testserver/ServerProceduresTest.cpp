// The stand-in server's remote procedures, driven through the real client transport against
// the demo site: sign-on with its refusals, user details and divisions, the verify-code change,
// contexts, single sign-on tokens and the upload store.

#include "ServerClient.h"

#include "broker/wire/BrokerError.h"
#include "platform/Pieces.h"
#include "platform/Text.h"
#include "tests/support/Raised.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvek {
namespace {

using namespace std::string_literals;
using test::CallList;
using test::CallLiteral;
using test::CallNone;
using test::Lines;
using testserver::Fault;
using Strings = std::vector<std::string>;

// Starts a server and a link for each test from a freshly loaded site, so a changed verify code,
// division or mapping does not reach the next test.
class DemoSite : public test::SiteTest {
protected:
    void SetUp() override { StartServer(testserver::LoadSite(ORVEK_TESTSERVER_DEMO_SITE)); }

    // The argument of KQN CVC is three pieces joined by ^: the current code, the new one and its
    // confirmation, each put in capitals and then scrambled. So oldcode1 is sent just as OLDCODE1
    // would be.
    std::string ChangeCodes(const std::string& old, const std::string& next,
                            const std::string& confirm) {
        return ScrambleText(UpperCase(old)) + "^" + ScrambleText(UpperCase(next)) + "^" +
               ScrambleText(UpperCase(confirm));
    }
};

TEST_F(DemoSite, AnswersTheSetUpCallsBeforeAnyoneSignsOn) {
    // The last line is the sign-on state: 0 here, and 1 once the site signs a user on without
    // codes, as a later test sets it.
    EXPECT_EQ(Lines(CallNone(link, "KQN SIGNON SETUP")),
              (Strings{"ORVEK-DEMO", "ROU", "ORV", "9200", "5", "0"}));
    const Strings intro = Lines(CallNone(link, "KQN INTRO MSG"));
    ASSERT_GE(intro.size(), 3u);
    EXPECT_EQ(intro[0], "Welcome to the ORVEK demonstration server.");
    EXPECT_EQ(intro[1], "");
    EXPECT_EQ(CallNone(link, "HVN GET BROKER INFO").Data, "180");
    EXPECT_EQ(CallNone(link, "HVN IM HERE").Data, "1");
    EXPECT_NE(CallNone(link, "KQN AV HELP").Data.find("8 to 20"), std::string::npos);
}

// A refusal comes in the reply's first segment, not in its data. The upload also lacks a context
// here, yet the text is the one about sign-on, so that check comes first. An unknown procedure
// gets its own text even with nobody signed on.
TEST_F(DemoSite, RefusesCallsThatNeedASignedOnUser) {
    EXPECT_EQ(CallNone(link, "KQN GET USER INFO").FirstSegment, testserver::kNotSignedOnText);
    EXPECT_EQ(CallNone(link, "KQN DIVISION GET").FirstSegment, testserver::kNotSignedOnText);
    EXPECT_EQ(CallLiteral(link, "HVN CREATE CONTEXT", ScrambleText("ZRM GUI UPLOAD")).FirstSegment,
              testserver::kNotSignedOnText);
    EXPECT_EQ(CallList(link, "ZRM UPLOAD", {{"0", "KEY"}}).FirstSegment,
              testserver::kNotSignedOnText);
    EXPECT_EQ(CallNone(link, "NO SUCH CALL").FirstSegment,
              "Remote procedure 'NO SUCH CALL' doesn't exist on the server.");
}

TEST_F(DemoSite, AnswersAccessAndVerifyCodes) {
    EXPECT_EQ(SignOn("DEMO1234", "WRONG999"),
              (Strings{"0", "0", "0", "Not a valid ACCESS CODE/VERIFY CODE pair.", "0", "0"}));
    EXPECT_EQ(
        SignOn("EXPIRED1", "OLDCODE1"),
        (Strings{"0", "0", "1", "VERIFY CODE must be changed before continued use.", "0", "0"}));
    EXPECT_EQ(
        SignOn("LOCKED01", "LOCKED02"),
        (Strings{"-1", "1", "0", "This account is locked. Please call the help desk.", "0", "0"}));
    // After three refusals the link still answers, but no user is attached to it.
    EXPECT_EQ(CallNone(link, "KQN GET USER INFO").FirstSegment, testserver::kNotSignedOnText);
    EXPECT_EQ(SignOn("demo1234", "upload99").at(0), "0") << "codes compare exactly";
    EXPECT_EQ(SignOn("DEMO1234", "upload99").at(0), "0");
    EXPECT_EQ(SignOn("DEMO1234", "UPLOAD99"),
              (Strings{"1001", "0", "0", "", "0", "1", "You last signed on yesterday."}));
    EXPECT_EQ(Lines(CallNone(link, "KQN GET USER INFO")),
              (Strings{"1001", "DEMO,PHARMACIST", "Pharmacist Demo", "", "PHARMACIST", "PHARMACY",
                       "EN", "300"}));
    EXPECT_TRUE(server->Violations().empty());
}

TEST_F(DemoSite, ListsAndSetsDivisions) {
    SignOn("MULTI001", "MULTI002");
    // The first line counts the divisions that follow; a fourth piece of 1 marks the default, here
    // 500.
    EXPECT_EQ(Lines(CallNone(link, "KQN DIVISION GET")),
              (Strings{"2", "500^MAIN PHARMACY^500^1", "501^OUTPATIENT PHARMACY^501"}));
    // Line 3 is what a division choice sets: the number alone, the default's before a choice.
    EXPECT_EQ(Lines(CallNone(link, "KQN GET USER INFO")).at(3), "500");
    EXPECT_EQ(CallLiteral(link, "KQN DIVISION SET", "999").Data, "0");
    EXPECT_EQ(CallLiteral(link, "KQN DIVISION SET", "501").Data, "1");
    EXPECT_EQ(Lines(CallNone(link, "KQN GET USER INFO")).at(3), "501");
}

TEST_F(DemoSite, ChangesAnExpiredVerifyCodeByItsRules) {
    // This sign-on is refused, yet it must come first: KQN CVC carries no access code, so the
    // server knows the account only from this attempt on the same link.
    SignOn("EXPIRED1", "OLDCODE1");
    // SHORT1 holds a digit but has only 6 characters, and NODIGITSHERE has 12 characters but no
    // digit, so each meets one rule and breaks the other.
    const std::pair<std::string, std::string> refusals[] = {
        {ChangeCodes("WRONG", "NEWCODE22", "NEWCODE22"), "The current verify code is not correct."},
        {ChangeCodes("OLDCODE1", "NEWCODE22", "NEWCODE23"),
         "The confirmation does not match the new code."},
        {ChangeCodes("OLDCODE1", "oldcode1", "oldcode1"),
         "The new code must differ from the current one."},
        {ChangeCodes("OLDCODE1", "SHORT1", "SHORT1"),
         "The new code must be 8 to 20 characters long."},
        {ChangeCodes("OLDCODE1", "NODIGITSHERE", "NODIGITSHERE"),
         "The new code must hold a digit."},
    };
    for (const auto& [codes, reason] : refusals)
        EXPECT_EQ(Lines(CallLiteral(link, "KQN CVC", codes)), (Strings{"1", reason}));
    // Here 0 means success, unlike the context and division calls, where it is 1. OLDCODE1 is
    // still accepted as the current code, so the refusals above changed nothing.
    EXPECT_EQ(CallLiteral(link, "KQN CVC", ChangeCodes("OLDCODE1", "NEWCODE22", "NEWCODE22")).Data,
              "0");
    EXPECT_EQ(Lines(CallNone(link, "KQN GET USER INFO")).at(0), "1002") << "now signed on";

    // A new link starts without a user, so the stored code has to be right: the old one is refused
    // and the new one taken.
    CloseLink(link);
    link = OpenLink(false, "127.0.0.1", server->Port(), 5);
    EXPECT_EQ(SignOn("EXPIRED1", "OLDCODE1").at(0), "0");
    EXPECT_EQ(SignOn("EXPIRED1", "NEWCODE22").at(0), "1002");
}

TEST_F(DemoSite, CreatesOnlyTheContextsAUserHas) {
    SignOn("DEMO1234", "UPLOAD99");
    EXPECT_EQ(CallLiteral(link, "HVN CREATE CONTEXT", ScrambleText("")).Data, "1");
    EXPECT_EQ(Lines(CallLiteral(link, "HVN CREATE CONTEXT", ScrambleText("OTHER CONTEXT"))).at(0),
              "0");
    // The refused context left none in force, so the upload is turned away until the right one is
    // created.
    EXPECT_EQ(CallList(link, "ZRM UPLOAD", {{"0", "KEY"}}).FirstSegment,
              testserver::kNoContextText);
    EXPECT_EQ(CallLiteral(link, "HVN CREATE CONTEXT", ScrambleText("ZRM GUI UPLOAD")).Data, "1");
    EXPECT_EQ(CallList(link, "ZRM UPLOAD", {{"0", "KEY"}}).Data, "1");
    // Checked just before the clear name is sent, so the violation found below can only come from
    // that request.
    EXPECT_TRUE(server->Violations().empty());

    EXPECT_THROW(CallLiteral(link, "HVN CREATE CONTEXT", "ZRM GUI UPLOAD"), EBrokerError)
        << "a name sent in the clear is no scrambled name";
    EXPECT_FALSE(server->Violations().empty());
}

TEST_F(DemoSite, SignsOnWithASingleSignOnTokenAndMapsAccounts) {
    EXPECT_EQ(Lines(CallLiteral(link, "KQNT SIGNON SETUP", "NOT-A-TOKEN")),
              (Strings{"0", "Token not accepted", ""}));
    EXPECT_EQ(Lines(CallNone(link, "KQNT GET SIGNON DETAILS")),
              (Strings{"0", "", "", "No token sign-on was set up."}));
    // Two calls in order: the setup hands over the token, then the details call returns the user's
    // number, after which the link counts as signed on.
    EXPECT_FALSE(Lines(CallLiteral(link, "KQNT SIGNON SETUP", "DEMO-TOKEN-1")).at(2).empty());
    EXPECT_EQ(Lines(CallNone(link, "KQNT GET SIGNON DETAILS")).at(0), "1001");
    EXPECT_EQ(Lines(CallNone(link, "KQN GET USER INFO")).at(0), "1001");

    CloseLink(link);
    link = OpenLink(false, "127.0.0.1", server->Port(), 5);
    SignOn("MULTI001", "MULTI002");
    EXPECT_EQ(Lines(CallLiteral(link, "KQNT TOKEN", "BAD-MAP")),
              (Strings{"0", "The token is not valid for mapping."}));
    EXPECT_EQ(CallLiteral(link, "KQNT TOKEN", "DEMO-MAP-1").Data, "1");

    // The mapping is kept by the server, not by the link: on a new link the same token, now given
    // for sign-on, leads to user 1003.
    CloseLink(link);
    link = OpenLink(false, "127.0.0.1", server->Port(), 5);
    CallLiteral(link, "KQNT SIGNON SETUP", "DEMO-MAP-1");
    EXPECT_EQ(Lines(CallNone(link, "KQNT GET SIGNON DETAILS")).at(0), "1003")
        << "the mapped token now signs the account's user on";
}

TEST_F(DemoSite, SignsOnWithoutCodesWhenTheSiteSaysSo) {
    // SetUp opened the link under the old settings; the edit still takes effect on it, and user
    // 1003 is signed on with no code sent.
    server->EditSite([](testserver::Site& site) {
        site.SignonState = "1";
        site.AutoUser = "MULTI";
    });
    EXPECT_EQ(Lines(CallNone(link, "KQN SIGNON SETUP")).at(5), "1");
    EXPECT_EQ(Lines(CallNone(link, "KQN GET USER INFO")).at(0), "1003");
}

TEST_F(DemoSite, RefusesTheUploadToAUserWithoutTheRight) {
    SignOn("VIEWER01", "VIEWER02");
    CallLiteral(link, "HVN CREATE CONTEXT", ScrambleText("ZRM GUI UPLOAD"));
    // The opening is answered with 0 rather than an error; lines sent in spite of that get the
    // error text.
    EXPECT_EQ(CallList(link, "ZRM UPLOAD", {{"0", "KEY"}}).Data, "0");
    EXPECT_EQ(CallList(link, "ZRM UPLOAD", {{"0", "0^ISA"}}).FirstSegment,
              testserver::kUploadNotAllowedText);
}

TEST_F(DemoSite, AnswersAProtocolViolationWithAnMError) {
    // A request whose header block is not '007HVN;;;;'.
    const std::string bad = "00041|\x01"
                            "0"
                            "00033"
                            "007XYZ;;;;"
                            "00018"
                            "0HVN IM HERE^00000"s;
    // The lengths are right, so only the header name is wrong: 41 is 1 for the bar, 2 for the
    // version, 5 length digits and 33 more, and 33 is 10 for the header, 5 length digits and 18
    // for the call. The server can thus find the end of the request and keep the link.
    const EBrokerError e = test::Raised<EBrokerError>([&] { SendAndReceive(link, bad); });
    EXPECT_EQ(e.Code, 20002);
    EXPECT_EQ(e.Action, "Protocol violation: header block 'XYZ;;;;'");
    ASSERT_EQ(server->Violations().size(), 1u);
    EXPECT_NE(server->Violations()[0].find("header block"), std::string::npos);
    EXPECT_EQ(CallNone(link, "HVN IM HERE").Data, "1") << "the framing held: the link goes on";
}

TEST_F(DemoSite, EndsTheLinkWhenTheFramingIsLost) {
    // The text does not begin with a length, so the server cannot tell where a next request would
    // start and closes the link.
    EXPECT_THROW(SendAndReceive(link, "nonsense"), EBrokerError);
    ASSERT_TRUE(server->WaitForSessionsEnded(3000));
    EXPECT_EQ(server->Sessions().at(0).LinkEnd, testserver::ConnectionEnd::ClosedByServer);
    EXPECT_FALSE(server->Violations().empty());
}

TEST_F(DemoSite, QueuedFaultsApplyInTurn) {
    // Faults for one procedure wait in a queue; Once lets each serve a single call, so the third
    // call gets the normal answer.
    server->InjectFault("HVN IM HERE", Fault::Reply("first").Once());
    server->InjectFault("HVN IM HERE", Fault::ErrorSegment("second").Once());
    EXPECT_EQ(CallNone(link, "HVN IM HERE").Data, "first");
    EXPECT_EQ(CallNone(link, "HVN IM HERE").FirstSegment, "second");
    EXPECT_EQ(CallNone(link, "HVN IM HERE").Data, "1");
    const auto calls = server->ExchangesOf("HVN IM HERE");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[0].FaultApplied);
    EXPECT_FALSE(calls[2].FaultApplied);
    // The s suffix keeps the zero bytes, which would end a plain C string. The literal is split
    // because \0 followed by 1 would be read as the single octal escape \01.
    EXPECT_EQ(calls[2].Reply, "\0\0"
                              "1\x04"s);
}

class UploadSite : public test::SiteTest {
protected:
    void SetUp() override {
        testserver::ServerOptions options;
        options.OutputFolder = out.Path();
        options.RecordFile = out.File("record.txt");
        StartServer(testserver::LoadSite(ORVEK_TESTSERVER_DEMO_SITE), options);
        SignOn("DEMO1234", "UPLOAD99");
        CallLiteral(link, "HVN CREATE CONTEXT", ScrambleText("ZRM GUI UPLOAD"));
    }
    // This member is destroyed before the base class's server, but TearDown has stopped that
    // server by then, so it no longer writes to the folder while it is removed.
    test::TempDir out;
};

TEST_F(UploadSite, WritesTheLinesInLineOrderAndLogsGapsAndRepeats) {
    EXPECT_EQ(CallList(link, "ZRM UPLOAD", {{"0", "KEY"}}).Data, "1");
    // Entries are placed by the number before ^, not by subscript: 2, 0, 1, 1, 4 give the order 0,
    // 1, 2, 4. The second text for 1 replaces the first, the empty entry is skipped and 3 is
    // reported missing, with no blank line in its place.
    CallList(link, "ZRM UPLOAD",
             {{"0", "2^third"},
              {"1", "0^first"},
              {"2", ""},
              {"3", "1^second"},
              {"4", "1^second again"},
              {"5", "4^fifth"}});
    CallList(link, "ZRM UPLOAD", {{"0", "******"}, {"1", ""}, {"2", ""}});

    const auto uploads = server->Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    const testserver::StoredUpload& u = uploads[0];
    EXPECT_EQ(u.User, "DEMO");
    EXPECT_EQ(u.Lines, (Strings{"first", "second again", "third", "fifth"}));
    EXPECT_EQ(u.Missing, (std::vector<long>{3}));
    EXPECT_EQ(u.Repeated, (std::vector<long>{1}));
    EXPECT_EQ(test::ReadFile(u.Path), "first\r\nsecond again\r\nthird\r\nfifth\r\n");
    const std::string log = test::ReadFile(out.File("upload-001.log"));
    EXPECT_NE(log.find("missing line numbers: 3\n"), std::string::npos) << log;
    EXPECT_NE(log.find("repeated line numbers: 1\n"), std::string::npos) << log;
    EXPECT_TRUE(server->Violations().empty()) << server->Violations().front();
    CloseLink(link);
    ASSERT_TRUE(server->WaitForSessionsEnded(3000));
    int logged = 0;
    for (const auto& line : server->Log())
        logged += line.find("upload of DEMO") != std::string::npos ? 1 : 0;
    EXPECT_EQ(logged, 1) << "once per upload, also when the good-bye follows";
}

TEST_F(UploadSite, TheRecordFileWithholdsCodes) {
    CallNone(link, "HVN IM HERE");
    // Stopped first, so that the record is complete when it is read.
    server->Stop();
    const std::string record = test::ReadFile(out.File("record.txt"));
    EXPECT_NE(record.find("KQN AV CODE\n> ("), std::string::npos) << record;
    EXPECT_NE(record.find("bytes withheld"), std::string::npos);
    // The double backslash looks for the four characters \x05, the way the record shows a control
    // byte; 5 is the length of 1.106.
    EXPECT_NE(record.find("> {HVN}00045|\\x051.10600033"), std::string::npos)
        << "other requests are kept byte for byte";
    const auto signOn = server->ExchangesOf("KQN AV CODE");
    ASSERT_EQ(signOn.size(), 1u);
    const std::string scrambled = signOn[0].Message.Params.at(0).Value;
    EXPECT_EQ(record.find(scrambled), std::string::npos);
    EXPECT_EQ(record.find("UPLOAD99"), std::string::npos);
}

// Every access code, verify code, handle and token of the site, in capitals.
Strings SiteSecrets(const testserver::Site& site) {
    Strings secrets;
    for (const auto& u : site.Users) {
        secrets.push_back(UpperCase(u.AccessCode));
        secrets.push_back(UpperCase(u.VerifyCode));
        for (const auto* list : {&u.AppHandles, &u.Tokens, &u.MappingTokens})
            for (const auto& token : *list)
                secrets.push_back(UpperCase(token));
    }
    return secrets;
}

TEST_F(UploadSite, NoCodeOrTokenIsWrittenInClear) {
    // The intro text shows the demo codes; a token goes as it stands; a procedure the server
    // does not know carries codes in lower case; a request that cannot be read holds one.
    EXPECT_NE(CallNone(link, "KQN INTRO MSG").Data.find("DEMO1234"), std::string::npos);
    CallLiteral(link, "KQNT SIGNON SETUP", "DEMO-TOKEN-1");
    CallLiteral(link, "ZZ NOTE", "upload99 or demo-map-1");
    EXPECT_THROW(SendAndReceive(link, "0001000008MULTI002"), EBrokerError);
    ASSERT_TRUE(server->WaitForSessionsEnded(3000));
    server->Stop();

    const std::string record = UpperCase(test::ReadFile(out.File("record.txt")));
    // An empty code or token in the site would be found in any text and fail this check, so each
    // entry must hold something.
    for (const auto& secret : SiteSecrets(testserver::LoadSite(ORVEK_TESTSERVER_DEMO_SITE))) {
        EXPECT_EQ(record.find(secret), std::string::npos) << secret << " in\n" << record;
        for (const auto& line : server->Log())
            EXPECT_EQ(UpperCase(line).find(secret), std::string::npos) << line;
    }
    EXPECT_NE(record.find("KQN INTRO MSG\n> {HVN}"), std::string::npos) << record;
    // 23 is the 18 bytes given to SendAndReceive plus the 5 of {HVN} in front of them. The
    // expected text is in capitals because the whole record was put in capitals above.
    EXPECT_NE(record.find("(UNREAD)\n> (23 BYTES WITHHELD: THE REQUEST COULD NOT BE READ)\n"),
              std::string::npos)
        << record;
    EXPECT_NE(record.find("! NEITHER A CALL NOR THE GOOD-BYE: (QUOTED BYTES WITHHELD)"),
              std::string::npos)
        << record;
    EXPECT_NE(record.find("KQNT SIGNON SETUP\n> ("), std::string::npos) << record;

    // The exchanges kept in memory for tests stay byte for byte.
    const auto intro = server->ExchangesOf("KQN INTRO MSG");
    ASSERT_EQ(intro.size(), 1u);
    EXPECT_NE(intro[0].Reply.find("DEMO1234"), std::string::npos);
}

TEST(Faults, ReadTheirCommandLineForm) {
    // Commas part the items and colons their values, so one text can set several fields at once,
    // as delay and times do here.
    Fault f = testserver::ParseFault("delay:1500,times:1");
    EXPECT_EQ(f.DelayMs, 1500);
    EXPECT_EQ(f.Times, 1);
    f = testserver::ParseFault("pieces:3:10");
    EXPECT_EQ(f.PieceBytes, 3);
    EXPECT_EQ(f.PieceGapMs, 10);
    f = testserver::ParseFault("merror:M  ERROR=X");
    EXPECT_EQ(f.What, Fault::Action::MError);
    EXPECT_EQ(f.Text, "M  ERROR=X");
    f = testserver::ParseFault("reply:(connection lost)");
    EXPECT_EQ(f.What, Fault::Action::Scripted);
    EXPECT_EQ(f.Text, "(connection lost)");
    f = testserver::ParseFault("no-callback,callback-delay:5,intruder-first");
    EXPECT_TRUE(f.NoCallback);
    EXPECT_EQ(f.CallbackDelayMs, 5);
    EXPECT_TRUE(f.IntruderFirst);
    EXPECT_EQ(testserver::ParseFault("close-before-end").What, Fault::Action::CloseBeforeEnd);
    EXPECT_EQ(testserver::ParseFault("flood:100").FloodBytes, 100u);
    EXPECT_THROW(testserver::ParseFault("explode"), std::invalid_argument);
    EXPECT_THROW(testserver::ParseFault("delay:soon"), std::invalid_argument);
}

TEST(Faults, RefuseNegativeSizesAndCountsBelowOne) {
    // A negative flood size was taken as 2^64 - 1 bytes and "times:0" as every call.
    for (const char* spec : {"flood:-1", "delay:-5", "pieces:-3", "pieces:3:-1",
                             "callback-delay:-1", "times:0", "times:-2", "times:-1"})
        EXPECT_THROW(testserver::ParseFault(spec), std::invalid_argument) << spec;
    // Zero is allowed for sizes and gaps, while a times count starts at 1.
    EXPECT_EQ(testserver::ParseFault("flood:0").FloodBytes, 0u);
    EXPECT_EQ(testserver::ParseFault("pieces:0:0").PieceBytes, 0);
}

} // namespace
} // namespace orvek
