// The broker's calls against the stand-in server over 127.0.0.1: the first call and its sign-on,
// result lines, error routing, link loss and time-out, the context, the keep-alive, and the
// state a failed connect leaves.

#include "broker/core/Connection.h"
#include "broker/core/RPCBroker.h"
#include "broker/wire/BrokerError.h"
#include "broker/wire/Exchange.h"
#include "broker/wire/Scramble.h"
#include "broker/wire/TransportState.h"
#include "platform/Errors.h"
#include "platform/Sockets.h"
#include "platform/Ui.h"
#include "tests/core/BrokerTestSupport.h"
#include "tests/support/Raised.h"
#include "tests/support/StandInClock.h"

#include <QCoreApplication>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace orvek {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testserver::ConnectionEnd;
using testserver::Fault;

class BrokerCallTest : public test::ServerFixture {
protected:
    // Lets the event loop run until the predicate holds or the time has passed.
    static bool PumpUntil(const std::function<bool()>& done, int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    bool SessionEndsWithGoodbye(int session) {
        return server.WaitUntil(
            [&] {
                for (const auto& s : server.Sessions())
                    if (s.Id == session)
                        return s.GoodbyeReceived && s.LinkEnd != ConnectionEnd::Open;
                return false;
            },
            2000);
    }
};

TEST_F(BrokerCallTest, FirstCallStartsTheAgentSignsOnAndThenSendsTheCallAsSet) {
    // The agent leaves a mark when it runs.
    const std::string mark = dir.File("agent-ran");
    const std::string agent = dir.Write("agent/Pemlo.Exe", "#!/bin/sh\n: > '" + mark + "'\n");
    ::chmod(agent.c_str(), 0755);
    SetBrokerValue("BrokerDr", dir.File("agent"));

    server.InjectFault("ZZ ECHO", Fault::Reply("first\r\nsecond\r\n"));
    auto broker = NewBroker();
    broker->SetResults(TextList{"left over"});
    broker->SetRemoteProcedure("ZZ ECHO");
    broker->Param()[0].Kind = pkLiteral;
    broker->Param()[0].Value = "p0";
    broker->Param()[1].Kind = pkList;
    broker->Param()[1].Mult["KEY"] = "v";

    broker->CallProcedure();

    EXPECT_TRUE(server.WaitUntil([&] { return test::FileExists(mark); }, 2000));
    std::vector<std::string> expected = WindowlessSignOn();
    expected.push_back("ZZ ECHO");
    EXPECT_EQ(Procedures(), expected);
    const auto exchanges = server.Exchanges();
    const auto& context = exchanges[5].Message;
    ASSERT_EQ(context.Params.size(), 1u);
    EXPECT_EQ(UnscrambleText(context.Params[0].Value), std::string());
    const auto& call = exchanges.back().Message;
    ASSERT_EQ(call.Params.size(), 2u);
    EXPECT_EQ(call.Params[0].Value, "p0");
    EXPECT_THAT(call.Params[1].Entries,
                ElementsAre(std::pair<std::string, std::string>("KEY", "v")));

    EXPECT_THAT(broker->Results().Lines(), ElementsAre("first", "second"));
    EXPECT_EQ(broker->Param().Count(), 0);
    EXPECT_TRUE(broker->Connected());
    EXPECT_FALSE(broker->Connecting());
    EXPECT_TRUE(broker->KernelLogIn()); // back as it was after the windowless sign-on
    EXPECT_TRUE(broker->KeepAliveTimer().isActive());
    EXPECT_EQ(broker->LogIn().UserNumber(), "42");
    EXPECT_EQ(broker->SignedOnUser().InfoLine1(), "ANN,PHARMACIST");
    ASSERT_NE(BrokerConnections(), nullptr);
    EXPECT_EQ(BrokerConnections()->size(), 1u);
    EXPECT_EQ((*BrokerConnections())[0].Key, "127.0.0.1:" + std::to_string(server.Port()));

    broker.reset();
    EXPECT_TRUE(SessionEndsWithGoodbye(1));
    EXPECT_EQ(BrokerConnections(), nullptr);
}

TEST_F(BrokerCallTest, ReplyLinesSplitAtEveryKindOfLineBreak) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"", {}},
        {"one", {"one"}},
        {"a\rb\nc", {"a", "b", "c"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"\r\n", {""}},
    };
    auto broker = NewBroker();
    for (const auto& [reply, lines] : cases) {
        server.InjectFault("ZZ ECHO", Fault::Reply(reply).Once());
        broker->SetRemoteProcedure("ZZ ECHO");
        broker->CallProcedure();
        EXPECT_EQ(broker->Results().Lines(), lines) << reply;
    }
    server.InjectFault("ZZ ECHO", Fault::Reply("x\r\ny").Once());
    broker->SetRemoteProcedure("ZZ ECHO");
    EXPECT_EQ(broker->CallForText(), "x\r\ny");
}

TEST_F(BrokerCallTest, ClearResultsDecidesWhetherLinesAppend) {
    server.InjectFault("ZZ ECHO", Fault::Reply("a\r\nb"));
    auto broker = NewBroker();
    broker->SetClearResults(false);
    broker->SetRemoteProcedure("ZZ ECHO");
    broker->CallProcedure();
    broker->SetRemoteProcedure("ZZ ECHO");
    broker->CallProcedure();
    EXPECT_THAT(broker->Results().Lines(), ElementsAre("a", "b", "a", "b"));
    broker->SetClearResults(true);
    broker->SetRemoteProcedure("ZZ ECHO");
    broker->CallProcedure();
    EXPECT_THAT(broker->Results().Lines(), ElementsAre("a", "b"));
}

TEST_F(BrokerCallTest, ServerErrorSegmentIsRaisedOrKeptQuietly) {
    server.InjectFault("ZZ ECHO", Fault::ErrorSegment("Nothing by that name."));
    auto broker = NewBroker();
    broker->SetRemoteProcedure("ZZ ECHO");
    broker->Param()[0].Value = "x";
    const EBrokerError e = test::Raised<EBrokerError>([&] { broker->CallProcedure(); });
    EXPECT_STREQ(e.what(), "Nothing by that name.");
    EXPECT_EQ(e.Code, 0);
    EXPECT_EQ(e.Action, "Error Returned");
    EXPECT_EQ(broker->LastErrorText(), "Nothing by that name.");
    EXPECT_TRUE(broker->Connected()); // the link stays usable
    EXPECT_EQ(broker->Param().Count(), 0);
    EXPECT_TRUE(broker->KeepAliveTimer().isActive());

    broker->SetShowErrorMsgs(semQuiet);
    broker->SetRemoteProcedure("ZZ ECHO");
    broker->SetResults(TextList{"old"});
    EXPECT_NO_THROW(broker->CallProcedure());
    EXPECT_TRUE(broker->Results().Empty());
    EXPECT_EQ(broker->LastErrorText(), "Nothing by that name.");
}

TEST_F(BrokerCallTest, LostLinkDisconnectsAndTheNextCallSignsOnAgain) {
    auto broker = NewBroker();
    broker->SetRemoteProcedure("ZZ ECHO");
    server.InjectFault("ZZ ECHO", Fault::Reply("fine").Once());
    broker->CallProcedure();
    server.InjectFault("ZZ ECHO", Fault::ResetConnection().Once());
    broker->SetRemoteProcedure("ZZ ECHO");
    broker->Param()[0].Value = "lost with the link";
    const EBrokerError e = test::Raised<EBrokerError>([&] { broker->CallProcedure(); });
    EXPECT_TRUE(e.Code == 10054 || e.Action == "connection lost") << e.what();
    EXPECT_FALSE(broker->Connected());
    EXPECT_EQ(broker->LinkSocket(), 0);
    EXPECT_FALSE(broker->KeepAliveTimer().isActive());
    EXPECT_EQ(broker->Param().Count(), 0);
    EXPECT_EQ(BrokerConnections(), nullptr);

    server.ClearFaults();
    server.InjectFault("ZZ ECHO", Fault::Reply("again"));
    broker->SetRemoteProcedure("ZZ ECHO");
    broker->CallProcedure();
    EXPECT_THAT(broker->Results().Lines(), ElementsAre("again"));
    std::vector<std::string> second = WindowlessSignOn();
    second.push_back("ZZ ECHO");
    EXPECT_EQ(ProceduresOfSession(2), second);
}

// One second of the broker's time limit lasts this long in the tests that run into it, so that
// its 30-second minimum cuts a call off after a fraction of a second; the cut is the real one.
constexpr auto kStandInSecond = std::chrono::milliseconds(5);

TEST_F(BrokerCallTest, CallCutByTheTimeLimitLeavesTheBrokerConnected) {
    auto broker = NewBroker();
    broker->SetRemoteProcedure("ZZ ECHO");
    server.InjectFault("ZZ ECHO", Fault::Reply("on time").Once());
    broker->CallProcedure();

    Fault late = Fault::Reply("late").Once();
    late.DelayMs = 60000; // in the program's time, as the limit: twice the 30-second limit
    server.InjectFault("ZZ ECHO", late);
    broker->SetRemoteProcedure("ZZ ECHO");
    const EBrokerError e = test::Raised<EBrokerError>([&] {
        const test::StandInClock fast(kStandInSecond);
        broker->CallProcedure();
    });
    EXPECT_EQ(e.Code, 10004);
    EXPECT_TRUE(broker->Connected());
    EXPECT_TRUE(broker->KeepAliveTimer().isActive());

    broker->SetRemoteProcedure("ZZ ECHO");
    server.InjectFault("ZZ ECHO", Fault::Reply("on time").Once());
    broker->CallProcedure(); // drains the late reply first
    EXPECT_THAT(broker->Results().Lines(), ElementsAre("on time"));
    EXPECT_EQ(server.Sessions().size(), 1u);
}

TEST_F(BrokerCallTest, CreateContextIsTrueOnlyForOne) {
    auto broker = NewBroker();
    EXPECT_TRUE(broker->CreateContext("ZRM GUI UPLOAD"));
    EXPECT_EQ(broker->ActiveContext(), "ZRM GUI UPLOAD");
    EXPECT_FALSE(broker->CreateContext("NOT ALLOWED")); // the server answers "0" and a reason
    EXPECT_EQ(broker->ActiveContext(), "ZRM GUI UPLOAD");
    for (const char* reply : {"0", "", " 1", "11", "1\r\n"}) {
        server.InjectFault("HVN CREATE CONTEXT", Fault::Reply(reply).Once());
        EXPECT_FALSE(broker->CreateContext("OTHER")) << reply;
    }
    EXPECT_EQ(broker->ActiveContext(), "ZRM GUI UPLOAD");

    // The temporary broker shared the link and left it open.
    EXPECT_EQ(BrokerConnections()->size(), 1u);
    EXPECT_EQ(server.Sessions().size(), 1u);
    server.InjectFault("ZZ ECHO", Fault::Reply("still here"));
    broker->SetRemoteProcedure("ZZ ECHO");
    broker->CallProcedure();
    EXPECT_THAT(broker->Results().Lines(), ElementsAre("still here"));

    // An error of the context call reaches the caller by ShowErrorMsgs, its text kept.
    server.InjectFault("HVN CREATE CONTEXT", Fault::ErrorSegment("No contexts today.").Once());
    broker->SetShowErrorMsgs(semQuiet);
    EXPECT_FALSE(broker->CreateContext("ZRM GUI UPLOAD"));
    EXPECT_EQ(broker->LastErrorText(), "No contexts today.");
    server.InjectFault("HVN CREATE CONTEXT", Fault::ErrorSegment("No contexts today.").Once());
    broker->SetShowErrorMsgs(semRaise);
    EXPECT_THROW(broker->CreateContext("ZRM GUI UPLOAD"), EBrokerError);
    EXPECT_TRUE(broker->Connected());
}

TEST_F(BrokerCallTest, EachContextStepsBrokerReadsTheSettingsAsTheyAreThen) {
    auto broker = NewBroker();
    ASSERT_TRUE(broker->CreateContext("ZRM GUI UPLOAD"));
    // The temporary broker is made anew for each step: a setting changed since is what it reads.
    SetBrokerValue("ListenerPort", "9200a");
    EXPECT_THROW(broker->CreateContext("ZRM GUI UPLOAD"), EConvertError);
    SetBrokerValue("ListenerPort", "9200");
    EXPECT_TRUE(broker->CreateContext("ZRM GUI UPLOAD"));
    EXPECT_TRUE(broker->Connected());
    EXPECT_EQ(BrokerConnections()->size(), 1u);
    EXPECT_TRUE(broker->KeepAliveTimer().isActive());
}

TEST_F(BrokerCallTest, OnCallFailureFiresOncePerFailureAndNothingIsRaised) {
    auto broker = NewBroker();
    int fired = 0;
    broker->OnCallFailure = [&](TRPCBroker& sender) {
        EXPECT_EQ(&sender, broker.get());
        ++fired;
    };
    server.InjectFault("ZZ ECHO", Fault::ErrorSegment("refused"));
    broker->SetRemoteProcedure("ZZ ECHO");
    EXPECT_NO_THROW(broker->CallProcedure());
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(broker->LastErrorText(), "refused");

    // A connect that fails is one failure, not one for the connect and one for a call on no
    // link.
    broker->SetConnected(false);
    broker->SetListenerPort(1);
    broker->SetRemoteProcedure("ZZ ECHO");
    broker->Param()[0].Value = "x";
    EXPECT_NO_THROW(broker->CallProcedure());
    EXPECT_EQ(fired, 2);
    EXPECT_THAT(broker->LastErrorText(), HasSubstr("WSAECONNREFUSED"));
    EXPECT_EQ(broker->Param().Count(), 0);
    EXPECT_FALSE(broker->Connected());
}

TEST_F(BrokerCallTest, AFailedSignOnClosesTheLinkAndReportsWhy) {
    auto broker = NewBroker("ANN12345;WRONG");
    broker->SetClearParameters(false);
    broker->SetRemoteProcedure("ZZ ECHO");
    broker->Param()[0].Value = "kept";
    const EBrokerError e = test::Raised<EBrokerError>([&] { broker->CallProcedure(); });
    EXPECT_EQ(e.Code, 20004);
    EXPECT_THAT(std::string(e.what()), ::testing::EndsWith("Sign-on was not completed."));
    EXPECT_EQ(broker->LastErrorText(), std::string(e.what()) + "\nInvalid Access/Verify Codes");
    EXPECT_FALSE(broker->Connected());
    EXPECT_FALSE(broker->Connecting());
    EXPECT_EQ(broker->LinkSocket(), 0);
    EXPECT_EQ(BrokerConnections(), nullptr);
    EXPECT_TRUE(SessionEndsWithGoodbye(1));
    // What the host had set is back, not the sign-on's last call.
    EXPECT_EQ(broker->RemoteProcedure(), "ZZ ECHO");
    EXPECT_EQ(broker->Param()[0].Value, "kept");
    EXPECT_FALSE(broker->ClearParameters());
    EXPECT_TRUE(broker->KernelLogIn());
}

TEST_F(BrokerCallTest, OnFailedSignOnRunsFirstAndTheConnectStillFails) {
    auto broker = NewBroker("ANN12345;WRONG");
    int calls = 0;
    broker->LogIn().OnFailedSignOn = [&](TOrvekLogin&) { ++calls; };
    broker->SetRemoteProcedure("ZZ ECHO");
    broker->Param()[0].Value = "gone after the failed call";
    const EBrokerError e = test::Raised<EBrokerError>([&] { broker->CallProcedure(); });
    EXPECT_EQ(e.Code, 20004);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(broker->Param().Count(), 0);
    EXPECT_TRUE(SessionEndsWithGoodbye(1));
}

TEST_F(BrokerCallTest, AFailureAfterTheLinkOpenedClosesItAndTakesTheBrokerOut) {
    // The empty context fails, after the broker was entered in BrokerConnections.
    server.InjectFault("HVN CREATE CONTEXT", Fault::MError("context trouble").Once());
    auto broker = NewBroker();
    broker->SetRemoteProcedure("ZZ ECHO");
    const EBrokerError e = test::Raised<EBrokerError>([&] { broker->CallProcedure(); });
    EXPECT_EQ(e.Code, 20002);
    EXPECT_EQ(e.Action, "context trouble");
    EXPECT_FALSE(broker->Connected());
    EXPECT_EQ(broker->LinkSocket(), 0);
    EXPECT_EQ(BrokerConnections(), nullptr);
    EXPECT_FALSE(broker->KeepAliveTimer().isActive());
    EXPECT_TRUE(SessionEndsWithGoodbye(1));
}

TEST_F(BrokerCallTest, SettingConnectedToItsValueOnlyClearsTheTexts) {
    auto broker = NewBroker();
    broker->SetLastErrorText("old");
    broker->LogIn().SetFailureText("old reason");
    broker->SetConnected(false);
    EXPECT_TRUE(broker->LastErrorText().empty());
    EXPECT_TRUE(broker->LogIn().FailureText().empty());
    EXPECT_TRUE(server.Exchanges().empty());

    broker->SetConnected(true);
    const std::size_t exchanges = server.Exchanges().size();
    broker->SetConnected(true);
    EXPECT_EQ(server.Exchanges().size(), exchanges);
    EXPECT_TRUE(broker->Connected());
}

TEST_F(BrokerCallTest, ANewServerOrPortDisconnectsFirst) {
    auto broker = NewBroker();
    broker->SetConnected(true);
    broker->SetServer("127.0.0.1"); // the same text keeps the link
    EXPECT_TRUE(broker->Connected());
    broker->SetListenerPort(server.Port());
    EXPECT_TRUE(broker->Connected());

    broker->SetListenerPort(server.Port() + 1);
    EXPECT_FALSE(broker->Connected());
    EXPECT_EQ(BrokerConnections(), nullptr);
    EXPECT_TRUE(SessionEndsWithGoodbye(1));

    broker->SetListenerPort(server.Port());
    broker->SetServer("localhost");
    broker->SetConnected(true);
    ASSERT_TRUE(broker->Connected());
    broker->SetServer("LOCALHOST"); // letter case counts
    EXPECT_FALSE(broker->Connected());
    EXPECT_TRUE(SessionEndsWithGoodbye(2));
}

TEST_F(BrokerCallTest, BrokersWithLinksOfTheirOwnEachCloseTheirs) {
    auto first = NewBroker();
    auto second = NewBroker();
    first->SetConnected(true);
    second->SetConnected(true);
    ASSERT_EQ(BrokerConnections()->size(), 2u); // one key, two links
    ASSERT_NE(first->LinkSocket(), second->LinkSocket());

    first->SetConnected(false);
    EXPECT_TRUE(SessionEndsWithGoodbye(1));
    EXPECT_EQ(first->LinkSocket(), 0);
    // What the transport keeps for the process still serves the second link: it is open, and
    // the hook that enforces the time limit of its calls is still in place.
    EXPECT_TRUE(Transport().LinkOpen());
    ASSERT_EQ(sock::CurrentBlockingHook(), &TimeoutHook()); // else the call below never ends
    server.InjectFault("ZZ ECHO", Fault::Reply("second").Once());
    second->SetRemoteProcedure("ZZ ECHO");
    second->CallProcedure();
    EXPECT_THAT(second->Results().Lines(), ElementsAre("second"));

    // A call the server never answers is cut by the second broker's time limit (30 seconds, the
    // least there is).
    server.InjectFault("ZZ ECHO", Fault::Silence().Once());
    second->SetRemoteProcedure("ZZ ECHO");
    const auto started = std::chrono::steady_clock::now();
    const EBrokerError e = test::Raised<EBrokerError>([&] {
        const test::StandInClock fast(kStandInSecond);
        second->CallProcedure();
    });
    EXPECT_EQ(e.Code, 10004);
    EXPECT_GE(std::chrono::steady_clock::now() - started, kMinTimeLimit * kStandInSecond);
    EXPECT_TRUE(second->Connected());

    second->SetConnected(false);
    EXPECT_TRUE(SessionEndsWithGoodbye(2));
    EXPECT_EQ(BrokerConnections(), nullptr);
}

TEST_F(BrokerCallTest, OnFailedSignOnClosesTheLinkWhateverAnotherLinkDidMeanwhile) {
    auto other = NewBroker();
    other->SetConnected(true);
    auto failing = NewBroker("ANN12345;WRONG");
    failing->SetShowErrorMsgs(semQuiet);
    // The host lets go of the other broker while it handles the failure; closing that link
    // clears the transport's process-wide LinkOpen.
    failing->LogIn().OnFailedSignOn = [&](TOrvekLogin&) { other->SetConnected(false); };
    failing->SetConnected(true);
    EXPECT_FALSE(failing->Connected());
    EXPECT_EQ(failing->LinkSocket(), 0);
    EXPECT_TRUE(SessionEndsWithGoodbye(1));
    EXPECT_TRUE(SessionEndsWithGoodbye(2)); // the failed link is closed too, not leaked
    EXPECT_EQ(sock::StartupCount(), 0);
}

TEST_F(BrokerCallTest, ALinkLostInAContextCallDisconnectsTheBroker) {
    // A connected broker: the error is raised or kept quietly, and the broker is disconnected
    // either way, so that its next call connects again instead of failing on the dead link.
    for (const TShowErrorMsgs mode : {semQuiet, semRaise}) {
        auto broker = NewBroker();
        broker->SetShowErrorMsgs(mode);
        broker->SetConnected(true);
        ASSERT_TRUE(broker->Connected());
        server.InjectFault("HVN CREATE CONTEXT", Fault::ResetConnection().Once());
        std::string raised;
        try {
            EXPECT_FALSE(broker->CreateContext("ZRM GUI UPLOAD"));
            EXPECT_EQ(mode, semQuiet) << "not raised";
        } catch (const EBrokerError& e) {
            EXPECT_EQ(mode, semRaise);
            raised = e.what();
        }
        EXPECT_FALSE(broker->Connected()) << mode;
        EXPECT_EQ(broker->LinkSocket(), 0);
        EXPECT_EQ(BrokerConnections(), nullptr);
        EXPECT_FALSE(broker->KeepAliveTimer().isActive());
        EXPECT_FALSE(broker->LastErrorText().empty()) << mode;
        if (mode == semRaise) {
            EXPECT_EQ(broker->LastErrorText(), raised);
        }

        server.InjectFault("ZZ ECHO", Fault::Reply("again").Once());
        broker->SetRemoteProcedure("ZZ ECHO");
        broker->CallProcedure();
        EXPECT_THAT(broker->Results().Lines(), ElementsAre("again"));
    }

    // The empty context of a connect, the error kept quietly: the connect fails with its text.
    server.InjectFault("HVN CREATE CONTEXT", Fault::ResetConnection().Once());
    auto broker = NewBroker();
    broker->SetShowErrorMsgs(semQuiet);
    broker->SetConnected(true);
    EXPECT_FALSE(broker->Connected());
    EXPECT_FALSE(broker->Connecting());
    EXPECT_EQ(broker->LinkSocket(), 0);
    EXPECT_EQ(BrokerConnections(), nullptr);
    EXPECT_FALSE(broker->KeepAliveTimer().isActive());
    EXPECT_FALSE(broker->LastErrorText().empty());
}

// Passes every wait on to the transport's own hook, noting whether the keep-alive timer of the
// broker was on while its call waited.
class TimerWatch final : public sock::BlockingHook {
public:
    explicit TimerWatch(TRPCBroker& broker) : broker_(broker) {}
    std::optional<sock::Clock::time_point> Run() override {
        if (Transport().CallInProgress())
            (broker_.KeepAliveTimer().isActive() ? onDuringCall : offDuringCall) = true;
        return TimeoutHook().Run();
    }
    bool onDuringCall = false;
    bool offDuringCall = false;

private:
    TRPCBroker& broker_;
};

TEST_F(BrokerCallTest, KeepAliveIsOffWhileACallRuns) {
    auto broker = NewBroker();
    broker->SetConnected(true);
    ASSERT_TRUE(broker->KeepAliveTimer().isActive());
    TimerWatch watch(*broker);
    ASSERT_EQ(sock::SetBlockingHook(&watch), 0);
    Fault slow = Fault::Reply("done").Once();
    slow.DelayMs = 50; // so that the call surely waits
    server.InjectFault("ZZ ECHO", slow);
    broker->SetRemoteProcedure("ZZ ECHO");
    broker->CallProcedure();
    sock::SetBlockingHook(&TimeoutHook());
    EXPECT_TRUE(watch.offDuringCall);
    EXPECT_FALSE(watch.onDuringCall);
    EXPECT_TRUE(broker->KeepAliveTimer().isActive());
}

TEST_F(BrokerCallTest, KeepAliveLeavesTheCallSettingsAsTheyWere) {
    auto broker = NewBroker();
    broker->SetConnected(true);
    broker->SetClearParameters(false);
    broker->SetRemoteProcedure("ZZ NEXT");
    broker->SetRpcVersion("2.5");
    broker->Param()[0].Kind = pkList;
    broker->Param()[0].Mult["A"] = "1";

    broker->KeepAliveTick();

    const auto beats = server.ExchangesOf("HVN IM HERE");
    ASSERT_EQ(beats.size(), 1u);
    EXPECT_EQ(beats[0].Message.Version, "1.106");
    EXPECT_TRUE(beats[0].Message.Params.empty());
    EXPECT_FALSE(broker->ClearParameters());
    EXPECT_EQ(broker->RemoteProcedure(), "ZZ NEXT");
    EXPECT_EQ(broker->RpcVersion(), "2.5");
    ASSERT_EQ(broker->Param().Count(), 1);
    EXPECT_EQ(broker->Param()[0].Kind, pkList);
    EXPECT_EQ(broker->Param()[0].Mult["A"], "1");
    EXPECT_TRUE(broker->KeepAliveTimer().isActive());

    // The timer drives it through the event loop.
    broker->KeepAliveTimer().setInterval(20);
    EXPECT_TRUE(PumpUntil([&] { return server.ExchangesOf("HVN IM HERE").size() >= 2; }, 2000));
}

TEST_F(BrokerCallTest, KeepAliveFailuresGoToTheirHandler) {
    auto broker = NewBroker();
    broker->SetConnected(true);
    server.InjectFault("HVN IM HERE", Fault::ErrorSegment("not now"));
    broker->SetRemoteProcedure("ZZ NEXT");

    EXPECT_THROW(broker->KeepAliveTick(), EBrokerError);
    EXPECT_EQ(broker->RemoteProcedure(), "ZZ NEXT");

    std::vector<std::string> reported;
    broker->OnKeepAliveError = [&](TRPCBroker& sender, const std::string& message) {
        EXPECT_EQ(&sender, broker.get());
        reported.push_back(message);
    };
    EXPECT_NO_THROW(broker->KeepAliveTick());
    EXPECT_THAT(reported, ElementsAre("not now"));
    EXPECT_EQ(broker->RemoteProcedure(), "ZZ NEXT");

    // Unhandled, a tick's failure goes to the application's error report, not into the loop.
    broker->OnKeepAliveError = nullptr;
    ui::ClearShownMessageBoxes();
    broker->KeepAliveTimer().setInterval(20);
    EXPECT_TRUE(PumpUntil([] { return !ui::ShownMessageBoxes().empty(); }, 2000));
    broker->KeepAliveTimer().stop();
    EXPECT_EQ(ui::ShownMessageBoxes().front().text, "not now");
    ui::ClearShownMessageBoxes();
}

TEST_F(BrokerCallTest, TheKeepAliveHandlerSeesTheBrokerRestoredAndMayDeleteIt) {
    auto broker = NewBroker();
    broker->SetConnected(true);
    server.InjectFault("HVN IM HERE", Fault::ErrorSegment("not now"));
    broker->SetRemoteProcedure("ZZ NEXT");
    broker->SetRpcVersion("2.5");
    broker->SetClearParameters(false);
    broker->Param()[0].Value = "kept";
    std::vector<std::string> seen;
    broker->OnKeepAliveError = [&](TRPCBroker& sender, const std::string& message) {
        seen = {message, sender.RemoteProcedure(), sender.RpcVersion(),
                sender.ClearParameters() ? "clears" : "keeps", sender.Param()[0].Value};
        broker.reset(); // the host lets go of the broker in its handler
    };
    broker->KeepAliveTimer().setInterval(10);
    EXPECT_TRUE(PumpUntil([&] { return broker == nullptr; }, 2000));
    EXPECT_THAT(seen, ElementsAre("not now", "ZZ NEXT", "2.5", "keeps", "kept"));
    EXPECT_TRUE(SessionEndsWithGoodbye(1));
}

// Stands in for the Qt back end's modal message box, which cannot run without widgets: while a
// box is open, the event loop runs as the box's own loop would let it.
class ModalBoxes final : public ui::Backend {
public:
    ui::Cursor GetCursor() override { return ui::Cursor::Arrow; }
    void SetCursor(ui::Cursor) override {}
    void ProcessMessages() override {}
    ui::Answer ShowMessageBox(const ui::MessageBoxRequest&) override {
        ++shown;
        ++open;
        mostOpen = std::max(mostOpen, open);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
        while (std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        --open;
        return ui::Answer::Ok;
    }
    void Terminate() override {}

    int shown = 0;
    int open = 0;
    int mostOpen = 0;
};

TEST_F(BrokerCallTest, AnUnhandledKeepAliveErrorIsReportedOneBoxAtATime) {
    auto broker = NewBroker();
    broker->SetConnected(true);
    server.InjectFault("HVN IM HERE", Fault::ErrorSegment("not now"));
    ModalBoxes boxes;
    ui::InstallBackend(&boxes);
    broker->KeepAliveTimer().setInterval(10);
    // The timer waits while a report is open and goes on once it is closed.
    const bool again = PumpUntil([&] { return boxes.shown >= 3; }, 3000);
    broker->KeepAliveTimer().stop();
    ui::InstallBackend(nullptr);
    ui::ClearShownMessageBoxes();
    EXPECT_TRUE(again);
    EXPECT_EQ(boxes.mostOpen, 1);
    EXPECT_TRUE(broker->Connected());
}

} // namespace
} // namespace orvek
