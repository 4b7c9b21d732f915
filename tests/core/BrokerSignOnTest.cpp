// The sign-on steps against the stand-in server: the windowless driver's cases, the user record,
// the keep-alive interval from the server, and the order of the windowed branch (its window is
// a stand-in here; the division window is tested with the widgets).

#include "broker/core/Connection.h"
#include "broker/core/RPCBroker.h"
#include "broker/core/SignOnProcs.h"
#include "broker/core/SignOnReplies.h"
#include "broker/core/SignOnUi.h"
#include "broker/wire/BrokerError.h"
#include "platform/Errors.h"
#include "platform/Ui.h"
#include "tests/core/BrokerTestSupport.h"

#include <QTimer>

#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvek {
namespace {

using test::kAnnCodes;
using test::kExpiredCodes;
using test::kLockedCodes;
using test::kMultiCodes;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testserver::Fault;

// Shared base for the sign-on cases. A test first edits the site or scripts a reply, then creates
// a broker and connects, because the whole sign-on runs inside SetConnected. The result is then
// checked from both sides: the state of the broker and the exchanges the server recorded.
class SignOnTest : public test::ServerFixture {
protected:
    // Connects and reports whether the sign-on completed; the broker's FailureText tells why not.
    bool SignOn(TRPCBroker& broker) {
        // In quiet mode a refused sign-on does not throw out of SetConnected, so the outcome can
        // be read from Connected() and the error text.
        broker.SetShowErrorMsgs(semQuiet);
        broker.SetConnected(true);
        return broker.Connected();
    }
    // Reads session 1 only, so it suits tests that connect a single broker. A closing "#BYE#" is
    // dropped, which makes the list the same before and after a disconnect.
    std::vector<std::string> SignOnProcedures() const {
        std::vector<std::string> names = ProceduresOfSession(1);
        if (!names.empty() && names.back() == "#BYE#")
            names.pop_back();
        return names;
    }
};

TEST_F(SignOnTest, AServerThatNeedsNoCodesSignsOnWithoutThem) {
    server.EditSite([](testserver::Site& site) {
        site.SignonState = "1";
        site.AutoUser = "ANN";
    });
    auto broker = NewBroker(";");
    broker->SetSignOnCodes("");
    // Empty codes alone lead to the windowed branch, as NewWindowedBroker shows; turning this off
    // as well keeps the sign-on windowless.
    broker->SetKernelLogIn(false);
    ASSERT_TRUE(SignOn(*broker));
    // The exact list also proves what was not sent: no "KQN AV CODE", and none of the broker info
    // or division calls of the windowed branch.
    EXPECT_EQ(SignOnProcedures(),
              (std::vector<std::string>{"#HANDSHAKE#", "KQN SIGNON SETUP", "KQN GET USER INFO",
                                        "HVN CREATE CONTEXT"}));
    EXPECT_EQ(broker->SignedOnUser().InfoLine0(), "42");
    EXPECT_EQ(broker->SignedOnUser().InfoLine7(), "300");
}

TEST_F(SignOnTest, RefusedCodesFailWithTheirReason) {
    struct Case {
        std::string codes;
        // Left empty, the server judges the codes itself; otherwise this text replaces its answer.
        std::optional<std::string> avReply; // scripted "KQN AV CODE" reply
        std::string reason;
    };
    const Case cases[] = {
        {"ANN12345;WRONG", {}, "Invalid Access/Verify Codes"},
        {kExpiredCodes, {}, "Expired Verify Code"},
        {kLockedCodes, {}, "This account is locked."}, // line 0 "-1": line 3 says why
        {kAnnCodes, "-1\r\n0\r\n0\r\nTry the other door.\r\n0\r\n0\r\n", "Try the other door."},
        {kAnnCodes, "-1\r\n0\r\n1\r\nTry the other door.\r\n0\r\n0\r\n", "Expired Verify Code"},
        {kAnnCodes, "\r\n0\r\n0\r\nNo number.\r\n0\r\n0\r\n", "No number."},
    };
    for (const Case& c : cases) {
        // Drops a scripted reply that an earlier case left unused, so it cannot answer this case.
        server.ClearFaults();
        if (c.avReply)
            server.InjectFault("KQN AV CODE", Fault::Reply(*c.avReply).Once());
        auto broker = NewBroker(c.codes);
        EXPECT_FALSE(SignOn(*broker)) << c.codes;
        EXPECT_EQ(broker->LogIn().FailureText(), c.reason) << c.codes;
        EXPECT_THAT(broker->LastErrorText(), ::testing::EndsWith("\n" + c.reason));
    }
}

TEST_F(SignOnTest, AcceptedCodesLoadTheUserAndKeepAfterADisconnect) {
    // "12" is above "0" as a text, so it is a user number.
    server.EditSite([](testserver::Site& site) { site.Users[0].Number = "12"; });
    auto broker = NewBroker();
    ASSERT_TRUE(SignOn(*broker));
    EXPECT_EQ(SignOnProcedures(), WindowlessSignOn());
    EXPECT_EQ(broker->LogIn().Mode(), lmAVCodes);
    EXPECT_EQ(broker->LogIn().AccessCode(), "ANN12345");
    // The codes went over the wire scrambled only.
    for (const auto& exchange : server.Exchanges()) {
        EXPECT_EQ(exchange.Request.find("ANN12345"), std::string::npos) << exchange.Procedure;
        EXPECT_EQ(exchange.Request.find("ANNVC123"), std::string::npos) << exchange.Procedure;
    }
    // Without this count the loop above would also pass if the codes had never been sent at all.
    ASSERT_EQ(server.ExchangesOf("KQN AV CODE").size(), 1u);
    // The checks below run without a connection, so the values must come from what the broker
    // stored during the sign-on.
    broker->SetConnected(false);
    EXPECT_EQ(broker->LogIn().UserNumber(), "12");
    EXPECT_EQ(broker->SignedOnUser().InfoLine1(), "ANN,PHARMACIST");
    EXPECT_EQ(broker->SignedOnUser().InfoLine4(), "PHARMACIST");
}

TEST_F(SignOnTest, ApplicationHandleAndTokenModes) {
    server.EditSite([](testserver::Site& site) { site.Users[0].AppHandles = {"HANDLE-1"}; });
    auto handle = NewBroker("");
    handle->SetKernelLogIn(false);
    // With no codes given, the mode is set by hand and the handle takes their place; it must match
    // one listed for the user on the site.
    handle->LogIn().SetMode(lmAppHandle);
    handle->LogIn().SetAppHandle("HANDLE-1");
    EXPECT_TRUE(SignOn(*handle));
    EXPECT_EQ(handle->LogIn().UserNumber(), "42");
    handle.reset();

    // A user number that is not a number is a failed sign-on, not an error of the caller.
    server.InjectFault("KQN AV CODE", Fault::Reply("x42\r\n0\r\n0\r\n\r\n0\r\n0\r\n").Once());
    auto odd = NewBroker("");
    odd->SetKernelLogIn(false);
    odd->LogIn().SetMode(lmAppHandle);
    odd->LogIn().SetAppHandle("HANDLE-1");
    EXPECT_FALSE(SignOn(*odd));
    EXPECT_THAT(odd->LastErrorText(), ::testing::EndsWith("Sign-on was not completed."));
    odd.reset();

    // The two sign-ons above did call "KQN AV CODE"; their records must go before the check below
    // can show that this mode sends none.
    server.ClearRecords();
    auto token = NewBroker("");
    token->SetKernelLogIn(false);
    token->LogIn().SetMode(lmNTToken);
    EXPECT_FALSE(SignOn(*token));
    // The sign-on fails without a reason from the server, since it was never asked.
    EXPECT_TRUE(token->LogIn().FailureText().empty());
    EXPECT_TRUE(server.ExchangesOf("KQN AV CODE").empty());
}

TEST_F(SignOnTest, DivisionsWithoutThePrompt) {
    // No division given: the sign-on cannot choose one.
    auto none = NewBroker(kMultiCodes);
    EXPECT_FALSE(SignOn(*none));
    EXPECT_EQ(none->LogIn().FailureText(), "No Division Selected");
    EXPECT_TRUE(none->LogIn().HasMultipleDivisions());
    // The list keeps the raw reply: element 0 is the count "3" and the three divisions follow,
    // which makes 4 lines.
    EXPECT_EQ(none->LogIn().DivisionList().Count(), 4);
    EXPECT_EQ(none->LogIn().DivisionList()[0], "3");
    none.reset();

    auto given = NewBroker(kMultiCodes);
    given->LogIn().SetDivision("10");
    ASSERT_TRUE(SignOn(*given));
    const auto set = server.ExchangesOf("KQN DIVISION SET");
    // The records still include the first broker's session, so a count of one also shows that it
    // sent no division.
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].Message.Params[0].Value, "10");
    // The user record is loaded after the choice and carries it.
    EXPECT_EQ(given->SignedOnUser().Division(), "10");
    given.reset();

    auto refused = NewBroker(kMultiCodes);
    // "77" is not among the divisions offered to this user (500, 10 and 9).
    refused->LogIn().SetDivision("77");
    EXPECT_FALSE(SignOn(*refused));
    EXPECT_EQ(refused->LogIn().FailureText(), "Invalid Division");
}

TEST_F(SignOnTest, NoDivisionsMeansNoDivisionSet) {
    // A count of 0 means there is nothing to choose, so the sign-on goes on without a division
    // instead of failing as it does with several.
    server.InjectFault("KQN DIVISION GET", Fault::Reply("0").Once());
    auto broker = NewBroker(kMultiCodes);
    ASSERT_TRUE(SignOn(*broker));
    EXPECT_TRUE(server.ExchangesOf("KQN DIVISION SET").empty());
    EXPECT_FALSE(broker->LogIn().HasMultipleDivisions());
    EXPECT_EQ(broker->SignedOnUser().InfoLine1(), "MULTI,DIVISION");
}

TEST_F(SignOnTest, PromptWithoutADivisionWindowChoosesNothing) {
    auto broker = NewBroker(kMultiCodes);
    // This fixture installs no sign-on windows, so the prompt yields no choice. The reason differs
    // from "No Division Selected", which is given when no prompt was asked for.
    broker->LogIn().SetPromptDivision(true);
    EXPECT_FALSE(SignOn(*broker));
    EXPECT_EQ(broker->LogIn().FailureText(), "Invalid Division");
    EXPECT_TRUE(server.ExchangesOf("KQN DIVISION SET").empty());
}

TEST_F(SignOnTest, ShortUserInfoFillsWhatItHas) {
    auto broker = NewBroker();
    ASSERT_TRUE(SignOn(*broker));
    // Marker values in fields that the short reply below does not reach.
    broker->SignedOnUser().SetInfoLine5("kept 5");
    broker->SignedOnUser().SetInfoLine7("kept 7");
    server.InjectFault("KQN GET USER INFO", Fault::Reply("n0\r\nn1\r\nn2\r\nd3\r\nn4\r\n").Once());
    LoadUserInfo(*broker);
    // A reference, so the last check sees the record as it is after the second load too.
    const TOrvekUser& user = broker->SignedOnUser();
    EXPECT_EQ(user.InfoLine0(), "n0");
    EXPECT_EQ(user.Division(), "d3");
    EXPECT_EQ(user.InfoLine4(), "n4");
    EXPECT_EQ(user.InfoLine5(), "kept 5");
    EXPECT_EQ(user.InfoLine7(), "kept 7");

    server.InjectFault("KQN GET USER INFO", Fault::ErrorSegment("no").Once());
    // Raising is switched on to show that LoadUserInfo itself keeps a broker error from its
    // caller; the record then stays as it was.
    broker->SetShowErrorMsgs(semRaise);
    EXPECT_NO_THROW(LoadUserInfo(*broker));
    EXPECT_EQ(user.InfoLine0(), "n0");
}

TEST_F(SignOnTest, BrokerInfoSetsTheKeepAliveInterval) {
    auto broker = NewBroker();
    ASSERT_TRUE(SignOn(*broker));
    broker->SetShowErrorMsgs(semRaise);
    // The interval is 45 % of the reply in seconds, as milliseconds: 300 * 450 = 135000 and 15 *
    // 450 = 6750. 15 is the smallest value used here; "14" and an empty reply end at 81000.
    const std::pair<std::string, int> cases[] = {
        {"14", 81000}, {"", 81000}, {"300", 135000}, {"15", 6750}};
    for (const auto& [reply, interval] : cases) {
        // Each case starts from 81000, so an interval set by the case before cannot pass for this
        // one's result.
        broker->KeepAliveTimer().setInterval(81000);
        server.InjectFault("HVN GET BROKER INFO", Fault::Reply(reply).Once());
        LoadBrokerInfo(*broker);
        EXPECT_EQ(broker->KeepAliveTimer().interval(), interval) << reply;
    }

    // The list of shown boxes outlives a single call, so it is emptied before the count below.
    ui::ClearShownMessageBoxes();
    broker->KeepAliveTimer().setInterval(81000);
    server.InjectFault("HVN GET BROKER INFO", Fault::ErrorSegment("no info").Once());
    // A broker error is shown in a message box and not thrown, even in raise mode, and the
    // interval is left alone.
    EXPECT_NO_THROW(LoadBrokerInfo(*broker));
    ASSERT_EQ(ui::ShownMessageBoxes().size(), 1u);
    EXPECT_EQ(ui::ShownMessageBoxes()[0].text,
              "A problem was encountered getting Broker information.  no info");
    EXPECT_EQ(broker->KeepAliveTimer().interval(), 81000);
    ui::ClearShownMessageBoxes();

    server.InjectFault("HVN GET BROKER INFO", Fault::Reply("soon").Once());
    EXPECT_THROW(LoadBrokerInfo(*broker), EConvertError); // not a broker error: passed on
}

// Stands in for the sign-on windows: it completes (or not) without showing anything, and records
// what the sequence asked of the windows.
class FakeSignOnUi final : public SignOnUi {
public:
    // Its lifetime is part of what is tested: the destructor logs "released", which places the end
    // of the window among the other events. It owns neither the fake nor the broker, so both must
    // outlive it.
    class Session final : public SignOnWindowSession {
    public:
        Session(FakeSignOnUi& owner, TRPCBroker& broker) : owner_(owner), broker_(broker) {}
        ~Session() override { owner_.events.push_back("released"); }
        bool Run() override {
            owner_.events.push_back("run");
            // Makes the setup call on the caller's broker, so a site with SignonState "1" can sign
            // its automatic user on. This overwrites the broker's remote procedure, which the
            // sign-on has to restore afterwards.
            broker_.SetRemoteProcedure("KQN SIGNON SETUP");
            broker_.CallProcedure();
            return owner_.completes;
        }

    private:
        FakeSignOnUi& owner_;
        TRPCBroker& broker_;
    };

    std::unique_ptr<SignOnWindowSession> CreateSignOnWindow(TRPCBroker& broker) override {
        events.push_back("created");
        return std::make_unique<Session>(*this, broker);
    }
    std::string ShowDivisionWindow(const std::vector<DivisionEntry>& divisions) override {
        events.push_back("divisions");
        for (const DivisionEntry& d : divisions)
            offered.push_back(d.ListText() + (d.IsDefault ? " (default)" : ""));
        return choice;
    }
    bool BringApplicationToFront() override {
        events.push_back("front");
        return true;
    }

    bool completes = true;
    // Uses the form of the list text, such as "(9) WEST"; left empty, it stands for a window
    // closed without a choice.
    std::string choice;
    std::vector<std::string> events;
    std::vector<std::string> offered;
};

class WindowedSignOnTest : public SignOnTest {
protected:
    WindowedSignOnTest() { InstallSignOnUi(&ui); }
    // Runs before the ui member is destroyed, so the installed pointer never outlives its object.
    ~WindowedSignOnTest() override { InstallSignOnUi(nullptr); }
    // Empty codes, with the kernel sign-on left as it is, select the windowed branch.
    std::unique_ptr<TRPCBroker> NewWindowedBroker() {
        auto broker = NewBroker("");
        broker->SetSignOnCodes("");
        return broker;
    }
    FakeSignOnUi ui;
};

TEST_F(WindowedSignOnTest, CompletedWindowLoadsBrokerInfoAndTheDivision) {
    server.EditSite([](testserver::Site& site) {
        site.SignonState = "1";
        site.AutoUser = "MULTI";
        site.KeepAlive = "300";
    });
    ui.choice = "(9) WEST";
    auto broker = NewWindowedBroker();
    // The sign-on makes its own calls through this same broker, so the caller's procedure name
    // must be put back; it is checked at the end.
    broker->SetRemoteProcedure("ZZ KEPT");
    ASSERT_TRUE(SignOn(*broker));
    EXPECT_EQ(SignOnProcedures(),
              (std::vector<std::string>{"#HANDSHAKE#", "KQN SIGNON SETUP", "KQN GET USER INFO",
                                        "HVN GET BROKER INFO", "KQN DIVISION GET",
                                        "KQN DIVISION SET", "HVN CREATE CONTEXT"}));
    // The window session stays alive through the division choice and is released after it. The
    // application comes to the front twice: before the divisions are shown and after the release.
    EXPECT_THAT(ui.events,
                ElementsAre("created", "run", "front", "divisions", "released", "front"));
    EXPECT_EQ(broker->KeepAliveTimer().interval(), 135000);
    // Only the number inside the brackets of "(9) WEST" is stored.
    EXPECT_EQ(broker->SignedOnUser().Division(), "9");
    // Every division of the reply, in reply order.
    EXPECT_THAT(ui.offered, ElementsAre("(500) MAIN (default)", "(10) EAST", "(9) WEST (default)"));
    EXPECT_EQ(broker->RemoteProcedure(), "ZZ KEPT");
    EXPECT_TRUE(broker->Results().Empty());
}

TEST_F(WindowedSignOnTest, NoDivisionChosenFailsTheSignOn) {
    server.EditSite([](testserver::Site& site) {
        site.SignonState = "1";
        site.AutoUser = "MULTI";
    });
    auto broker = NewWindowedBroker();
    // The fake's choice is still empty here, so the division window returns nothing and the whole
    // connect fails.
    EXPECT_FALSE(SignOn(*broker));
    EXPECT_EQ(broker->LogIn().FailureText(), "Failed to select Division");
    EXPECT_THAT(broker->LastErrorText(), ::testing::EndsWith("\nFailed to select Division"));
    EXPECT_EQ(ui.events.back(), "front"); // the window was released all the same
}

TEST_F(WindowedSignOnTest, ARefusedDivisionStillCompletes) {
    server.EditSite([](testserver::Site& site) {
        site.SignonState = "1";
        site.AutoUser = "MULTI";
    });
    server.InjectFault("KQN DIVISION SET", Fault::Reply("0").Once());
    ui.choice = "(10) EAST";
    auto broker = NewWindowedBroker();
    broker->SignedOnUser().SetDivision("before");
    // Unlike a missing choice, a division that the server refuses does not stop the connect.
    ASSERT_TRUE(SignOn(*broker));

    // Step by step, so that the reason is read before the next call clears it.
    server.InjectFault("KQN DIVISION SET", Fault::Reply("0").Once());
    // The sign-on loaded the user record in between, so the marker has to be set again.
    broker->SignedOnUser().SetDivision("before");
    // True although the server refused: the refusal shows only in FailureText and in the unchanged
    // division.
    EXPECT_TRUE(PromptDivisionChoice(*broker));
    EXPECT_EQ(broker->LogIn().FailureText(), "Invalid Division");
    EXPECT_EQ(broker->SignedOnUser().Division(), "before");

    ui.choice = "(9) WEST"; // accepted: stored in the user record
    EXPECT_TRUE(PromptDivisionChoice(*broker));
    EXPECT_EQ(broker->SignedOnUser().Division(), "9");
}

TEST_F(WindowedSignOnTest, AnErrorOfAnotherKindStillEndsTheConnectCleanly) {
    server.EditSite([](testserver::Site& site) {
        site.SignonState = "1";
        site.AutoUser = "ANN";
        site.KeepAlive = "soon"; // not a number: a conversion error, passed to the caller
    });
    auto broker = NewWindowedBroker();
    broker->SetRemoteProcedure("ZZ KEPT");
    EXPECT_THROW(broker->SetConnected(true), EConvertError);
    // By the time the exception reaches the caller, the connect must be fully undone: no socket,
    // no entry in the connection list, and the caller's procedure name restored.
    EXPECT_FALSE(broker->Connected());
    EXPECT_FALSE(broker->Connecting());
    EXPECT_EQ(broker->LinkSocket(), 0);
    EXPECT_EQ(BrokerConnections(), nullptr);
    EXPECT_EQ(broker->RemoteProcedure(), "ZZ KEPT");
    EXPECT_EQ(ui.events.back(), "front");
    // The server notes the goodbye on its own time, so the test waits up to 2000 ms for it. It
    // shows that the session was closed properly on this path too.
    EXPECT_TRUE(server.WaitUntil(
        [&] { return !server.Sessions().empty() && server.Sessions()[0].GoodbyeReceived; }, 2000));
}

TEST_F(WindowedSignOnTest, AWindowThatDoesNotCompleteFails) {
    ui.completes = false;
    auto broker = NewWindowedBroker();
    EXPECT_FALSE(SignOn(*broker));
    // Nothing happens between "run" and "released": an incomplete window skips the division
    // choice, but the application still comes to the front.
    EXPECT_THAT(ui.events, ElementsAre("created", "run", "released", "front"));
    EXPECT_THAT(broker->LastErrorText(), ::testing::EndsWith("Sign-on was not completed."));

    InstallSignOnUi(nullptr); // no windows at all: a windowed sign-on cannot complete
    auto bare = NewWindowedBroker();
    EXPECT_FALSE(SignOn(*bare));
}

} // namespace
} // namespace orvek
