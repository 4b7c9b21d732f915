// The single sign-on attempt with real threads, the stand-in proxy program on 127.0.0.1 (and
// 127.0.0.2 for a second proxy computer) and the stand-in server: the proxies asked in turn,
// the wait window, the time limit, the mapping question and the token sign-on.

#include "broker/core/RPCBroker.h"
#include "broker/core/SignOnReplies.h"
#include "broker/signon/AuthProxy.h"
#include "broker/signon/ProxyWindows.h"
#include "broker/signon/SingleSignOn.h"
#include "platform/TextList.h"
#include "platform/Ui.h"
#include "tests/core/BrokerTestSupport.h"
#include "tests/sso/ProxyProcess.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/SiteBuilder.h"
#include "tests/support/StandInClock.h"

#include <QLabel>
#include <QPushButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace orvek {
namespace {

using namespace std::chrono_literals;
using test::ProxyProcess;
using test::ScopedEnv;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The fixture files the two under different lists of the same user, so a test chooses between
// sign-on and mapping by the token and status it puts in the accounts file.
constexpr char kToken[] = "ANN-TOKEN-0001";
constexpr char kMappingToken[] = "ANN-MAPPING-0001";

class ProxySignOnTest : public test::ServerFixture {
protected:
    ProxySignOnTest() {
        server.EditSite([](testserver::Site& site) {
            testserver::SiteUser* ann = site.FindUser("ANN");
            // ASSERT_NE leaves only this lambda: it keeps the null pointer from being used, while
            // the constructor carries on and the failure is recorded.
            ASSERT_NE(ann, nullptr);
            ann->Tokens = {kToken};
            ann->MappingTokens = {kMappingToken};
        });
        ui::ClearShownMessageBoxes();
        // The pending mapping token lives outside the fixture and would outlast a test, so it is
        // cleared at both ends.
        ClearPendingMappingToken();
    }
    ~ProxySignOnTest() override { ClearPendingMappingToken(); }

    // A signed-on broker whose results read as a set-up reply that offers single sign-on
    // through the named proxies.
    std::unique_ptr<TRPCBroker> OfferingBroker(const std::vector<std::string>& proxies) {
        auto broker = NewBroker();
        // The connection comes first and the made-up set-up reply is put into the results after
        // it, so nothing the connection leaves there is read as the offer.
        broker->SetConnected(true);
        EXPECT_TRUE(broker->Connected()) << broker->LastErrorText();
        // Six fixed entries come before the proxy names: with two proxies the list has eight
        // entries, and the names stand at index 6 and 7.
        TextList setup{"ORVEK-TEST", "ROU", "ORV", "9200", "5", "-1"};
        for (const auto& p : proxies)
            setup.Add(p);
        broker->SetResults(setup);
        return broker;
    }

    // The proxies that the set-up in the broker's results names, read as the sign-on window
    // reads them.
    static std::vector<std::string> OfferedProxies(const TRPCBroker& broker) {
        return SignOnSetup(broker.Results()).ProxyServers();
    }

    std::vector<std::string> Errors() const { return errors_->Lines(); }

    // Members are initialised in the order of declaration, so the holder already exists when
    // ProxyErrorList() is called for errors_. Keep the two in this order.
    ProxyErrorListHolder holder_;
    TextList* errors_ = ProxyErrorList();
};

TEST_F(ProxySignOnTest, ASetUpWithoutProxyNamesAsksNoProxy) {
    auto broker = OfferingBroker({});
    // Connecting has already made exchanges with the server, so the test compares with this count
    // and not with zero.
    const auto before = server.Exchanges().size();
    EXPECT_FALSE(TryProxySignOn(*broker, OfferedProxies(*broker)));
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(server.Exchanges().size(), before);
    EXPECT_TRUE(ui::ShownMessageBoxes().empty());
}

TEST_F(ProxySignOnTest, AFailingProxyIsDroppedWhenTheNextOneSignsOn) {
    ProxyProcess good({"--accounts", test::WriteAccounts(dir.Path(), 0, kToken)});
    // Late, so that its wait window is seen first.
    ProxyProcess failing({"--port", std::to_string(good.Port()), "--bind", "127.0.0.2", "--fail",
                          "No workstation user", "--delay", "1"});
    ScopedEnv port("ORVEK_AUTHPROXY_PORT", std::to_string(good.Port()));
    int windows = 0;
    // Each request shows the wait window, which closes by itself when the proxy has answered.
    std::vector<test::ModalPoll> polls;
    auto broker = OfferingBroker({"127.0.0.2", ThisComputerName()});
    // The handler only looks at the window and clicks nothing, so the attempt goes on to the
    // second proxy by itself.
    polls.push_back(test::WhenModal<TfrmTimer>([&](TfrmTimer& w) {
        ++windows;
        EXPECT_EQ(w.lblServer->text().toStdString(), "AP Server 127.0.0.2");
    }));
    EXPECT_TRUE(TryProxySignOn(*broker, OfferedProxies(*broker)));
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list. The list is empty although the first proxy failed, because a later success
    // drops its error.
    EXPECT_TRUE(Errors().empty()) << Errors().front();
    EXPECT_GE(windows, 1);
    const auto setup = server.ExchangesOf("KQNT SIGNON SETUP");
    // One exchange means that the failing proxy led to no sign-on at the server; the token sent is
    // the one the good proxy issued.
    ASSERT_EQ(setup.size(), 1u);
    EXPECT_EQ(setup[0].Message.Params[0].Value, kToken);
    EXPECT_EQ(server.ExchangesOf("KQNT GET SIGNON DETAILS").size(), 1u);
    EXPECT_THAT(good.Log(), Not(HasSubstr(kToken)));
}

TEST_F(ProxySignOnTest, AProxyThatNeverAnswersIsGivenUpAfterTenSecondsAndTheNextIsAsked) {
    ProxyProcess failing({"--fail", "No workstation user"});
    ProxyProcess silent(
        {"--port", std::to_string(failing.Port()), "--bind", "127.0.0.2", "--never-answer"});
    ScopedEnv port("ORVEK_AUTHPROXY_PORT", std::to_string(failing.Port()));
    auto broker = OfferingBroker({"127.0.0.2", ThisComputerName()});
    // Ten of the program's seconds last one second here; the wait and its cut are the real ones.
    const test::StandInClock fast(100ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(TryProxySignOn(*broker, OfferedProxies(*broker)));
    const auto took = std::chrono::steady_clock::now() - start;
    // The ten-second limit lasts about 1 s on this clock, so the bounds are 0.9 s and 1.5 s.
    // Ending sooner would mean the silent proxy was not waited for, ending later that its call was
    // not cut in time.
    EXPECT_GE(took, fast.Lasting(9s));
    EXPECT_LT(took, fast.Lasting(15s));
    // With no success to drop them, both errors stay, in the order in which the proxies were
    // asked.
    EXPECT_THAT(Errors(),
                ElementsAre("-1^Unable to get response from AuthenicationProxy Server 127.0.0.2 "
                            "before timeout.",
                            "-1^No workstation user"));
    EXPECT_TRUE(server.ExchangesOf("KQNT SIGNON SETUP").empty());
}

TEST_F(ProxySignOnTest, CancelInTheWaitWindowGivesUpAtOnce) {
    ProxyProcess silent({"--never-answer"});
    ScopedEnv port("ORVEK_AUTHPROXY_PORT", std::to_string(silent.Port()));
    auto broker = OfferingBroker({ThisComputerName()});
    const test::ModalPoll poll =
        test::WhenModal<TfrmTimer>([](TfrmTimer& w) { w.btnCancel->click(); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(TryProxySignOn(*broker, OfferedProxies(*broker)));
    EXPECT_TRUE(poll.Acted());
    // The clock is not sped up here, so the limit alone would take ten seconds. Ending within five
    // shows that the click ended the wait, although the error reads the same as at the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_THAT(Errors(), ElementsAre(HasSubstr("before timeout.")));
}

TEST_F(ProxySignOnTest, AnUnmappedAccountIsMappedOnlyWhenTheUserSaysYes) {
    // Status 1 with a mapping token is the answer that leads to the question; status 0 leads
    // straight to the token sign-on.
    ProxyProcess proxy({"--accounts", test::WriteAccounts(dir.Path(), 1, kMappingToken)});
    ScopedEnv port("ORVEK_AUTHPROXY_PORT", std::to_string(proxy.Port()));
    // No comes first, so a token kept by the Yes round cannot be mistaken for one kept after No.
    for (const bool yes : {false, true}) {
        auto broker = OfferingBroker({ThisComputerName()});
        std::string shownName;
        const test::ModalPoll poll = test::WhenModal<TfrmConfirmMapping>(
            [&](TfrmConfirmMapping& w) {
                shownName = w.lblNTName->text().toStdString();
                // With No as the default button, pressing Enter does not map the account.
                EXPECT_TRUE(w.btnNo->isDefault());
                (yes ? w.btnYes : w.btnNo)->click();
            },
            5000ms);
        // The attempt returns false even after Yes: agreeing only keeps the token for later, and
        // the user is not signed on by it.
        EXPECT_FALSE(TryProxySignOn(*broker, OfferedProxies(*broker)));
        EXPECT_TRUE(poll.Acted());
        EXPECT_EQ(shownName, test::ThisAccount());
        EXPECT_EQ(PendingMappingToken().view(), yes ? kMappingToken : "");
        EXPECT_TRUE(server.ExchangesOf("KQNT SIGNON SETUP").empty());
    }
}

TEST_F(ProxySignOnTest, QuietlyAnUnmappedAccountAsksNothing) {
    // The delay leaves time for a wait window to appear, if the quiet attempt were to open one.
    ProxyProcess proxy(
        {"--accounts", test::WriteAccounts(dir.Path(), 1, kMappingToken), "--delay", "1"});
    ScopedEnv port("ORVEK_AUTHPROXY_PORT", std::to_string(proxy.Port()));
    auto broker = OfferingBroker({ThisComputerName()});
    broker->SetShowErrorMsgs(semQuiet);
    bool windowSeen = false;
    // The filter accepts every modal widget, so the wait window and the mapping question would
    // both be noticed.
    const test::ModalPoll poll = test::WhenModalWidget(
        [](QWidget*) { return true; }, [&](QWidget*) { windowSeen = true; }, 3000, true);
    EXPECT_FALSE(TryProxySignOn(*broker, OfferedProxies(*broker)));
    EXPECT_FALSE(windowSeen);
    // The quiet attempt still waited for the late answer: the proxy answered, nothing failed.
    EXPECT_TRUE(Errors().empty());
    EXPECT_TRUE(PendingMappingToken().empty());
    // The log proves that the proxy was asked and gave status 1, so the empty token above does not
    // come from a request that was never made.
    EXPECT_THAT(proxy.Log(), HasSubstr("status 1"));
}

TEST_F(ProxySignOnTest, ATokenTheServerRefusesIsShownAsAnEssoError) {
    // The proxy issues this token with status 0, but Ann's tokens do not include it, so the
    // refusal comes from the server and not from the proxy.
    ProxyProcess proxy({"--accounts", test::WriteAccounts(dir.Path(), 0, "UNKNOWN-TOKEN")});
    ScopedEnv port("ORVEK_AUTHPROXY_PORT", std::to_string(proxy.Port()));
    auto broker = OfferingBroker({ThisComputerName()});
    // The answer is queued before the attempt, since the message box appears inside the call.
    ui::QueueAnswer(ui::Answer::Ok);
    EXPECT_FALSE(TryProxySignOn(*broker, OfferedProxies(*broker)));
    ASSERT_EQ(ui::ShownMessageBoxes().size(), 1u);
    EXPECT_EQ(ui::ShownMessageBoxes()[0].text,
              "Error Encountered during ESSO Signon: Signon Setup via Proxy failed - token not "
              "accepted");
}

TEST_F(ProxySignOnTest, AServerNameWithoutAnAddressAsksNoProxy) {
    ProxyProcess proxy({});
    ScopedEnv port("ORVEK_AUTHPROXY_PORT", std::to_string(proxy.Port()));
    TRPCBroker broker;
    // Names under .invalid are reserved and do not resolve. The results still name a proxy that is
    // running, so the missing request in its log is due to the server's address alone.
    broker.SetServer("no-such-host.invalid");
    broker.SetResults(TextList{"S", "V", "U", "D", "5", "-1", ThisComputerName()});
    EXPECT_FALSE(TryProxySignOn(broker, OfferedProxies(broker)));
    EXPECT_THAT(Errors(), ElementsAre(HasSubstr("no-such-host.invalid")));
    EXPECT_THAT(proxy.Log(), Not(HasSubstr("request")));
}

} // namespace
} // namespace orvek
