// Single sign-on as the user meets it: the broker connects, the sign-on window's preparation asks
// the stand-in proxy, and the user is signed on without codes, asked to map the account, or shown
// why not and given the sign-on window.

#include "broker/core/RPCBroker.h"
#include "broker/signon/AuthProxy.h"
#include "broker/signon/ProxyWindows.h"
#include "broker/signon/SignOnWindows.h"
#include "broker/signon/Signon.h"
#include "broker/signon/SignonMessages.h"
#include "broker/signon/SingleSignOn.h"
#include "platform/Ui.h"
#include "tests/core/BrokerTestSupport.h"
#include "tests/sso/ProxyProcess.h"
#include "tests/support/ModalDriver.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvek {
namespace {

using test::ProxyProcess;
using test::ScopedEnv;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testserver::Fault;

// ProxyProcess hands out one of these two through its accounts file, and the site below must know
// the same text for the server to accept it.
constexpr char kToken[] = "ANN-TOKEN-0001";
constexpr char kMappingToken[] = "ANN-MAPPING-0001";

// Here the site itself offers single sign-on and names this computer as the proxy, so the offer
// reaches the broker through a real connection and not through results set by hand.
class SsoSignOnTest : public test::ServerFixture {
protected:
    SsoSignOnTest() {
        InstallSignOnWindows();
        // Shown boxes and queued answers are kept outside the fixture. A box left by an earlier
        // test would be returned as the first message, and a leftover answer would be given to the
        // wrong box.
        ui::ClearShownMessageBoxes();
        ui::ClearQueuedAnswers();
        ClearPendingMappingToken();
        server.EditSite([](testserver::Site& site) {
            site.SignonState = "-1";
            site.Proxies = {ThisComputerName()};
            testserver::SiteUser* ann = site.FindUser("ANN");
            ann->Tokens = {kToken};
            ann->MappingTokens = {kMappingToken};
        });
    }
    ~SsoSignOnTest() override { ClearPendingMappingToken(); }

    // A broker that signs on through the window. A quiet one asks nothing and shows no single
    // sign-on error.
    std::unique_ptr<TRPCBroker> WindowBroker(TShowErrorMsgs show = semRaise) {
        auto broker = NewBroker("");
        broker->SetShowErrorMsgs(show);
        return broker;
    }

    // Connects while the sign-on window is answered with Ann's codes; the sign-on must complete.
    // The text of the first message box shown on the way (answered OK), empty when none was.
    std::string FirstMessageOfASignOnWithCodes() {
        // The window poll and the answer must be in place before SetConnected(true), because the
        // windows open inside that call and it returns only after they have closed.
        const test::ModalPoll window = TypeCodesWhenTheWindowOpens();
        ui::QueueAnswer(ui::Answer::Ok);
        auto broker = WindowBroker();
        broker->SetConnected(true);
        EXPECT_TRUE(window.Acted());
        EXPECT_TRUE(broker->Connected()) << broker->LastErrorText();
        // Only the first box is returned; a test that cares about later ones must read
        // ShownMessageBoxes() itself.
        return ui::ShownMessageBoxes().empty() ? std::string() : ui::ShownMessageBoxes()[0].text;
    }

    // The codes are typed into the form's own fields and confirmed with its button, as a user
    // would do it. The long limit leaves room for the proxy attempt, which runs before this window
    // opens.
    static test::ModalPoll TypeCodesWhenTheWindowOpens() {
        return test::WhenModal<TfrmSignon>(
            [](TfrmSignon& form) {
                QTest::keyClicks(form.accessCode, QStringLiteral("ANN12345"));
                QTest::keyClicks(form.verifyCode, QStringLiteral("ANNVC123"));
                form.btnOk->click();
            },
            std::chrono::milliseconds(15000));
    }
};

TEST_F(SsoSignOnTest, AMappedAccountSignsOnWithoutTheSignOnWindow) {
    ProxyProcess proxy({"--accounts", test::WriteAccounts(dir.Path(), 0, kToken)});
    ScopedEnv port("ORVEK_AUTHPROXY_PORT", std::to_string(proxy.Port()));
    bool signOnWindow = false;
    // This window is not expected. Should it open, it is cancelled so that the connection does not
    // hang, and the flag makes the test fail below.
    const test::ModalPoll window = test::WhenModal<TfrmSignon>(
        [&](TfrmSignon& form) {
            signOnWindow = true;
            form.btnCancel->click();
        },
        std::chrono::milliseconds(5000));
    // The introductory text follows a sign-on by token.
    const test::ModalPoll intro =
        test::WhenModal<TfrmSignonMsg>([](TfrmSignonMsg& m) { m.btnClose->click(); });
    auto broker = WindowBroker();
    broker->SetConnected(true);
    EXPECT_TRUE(broker->Connected()) << broker->LastErrorText();
    EXPECT_TRUE(intro.Acted());
    EXPECT_FALSE(signOnWindow);
    // No exchange with codes and exactly one set-up exchange show that the token alone signed the
    // user on.
    EXPECT_TRUE(server.ExchangesOf("KQN AV CODE").empty());
    ASSERT_EQ(server.ExchangesOf("KQNT SIGNON SETUP").size(), 1u);
    EXPECT_TRUE(ui::ShownMessageBoxes().empty());
}

TEST_F(SsoSignOnTest, AConfirmedMappingIsMadeAfterTheCodesAndThenForgotten) {
    ProxyProcess proxy({"--accounts", test::WriteAccounts(dir.Path(), 1, kMappingToken)});
    ScopedEnv port("ORVEK_AUTHPROXY_PORT", std::to_string(proxy.Port()));
    // Two windows follow each other within one connection: the mapping question from the proxy
    // attempt, then the sign-on window, since agreeing to the mapping signs nobody on.
    const test::ModalPoll mapping = test::WhenModal<TfrmConfirmMapping>(
        [](TfrmConfirmMapping& w) { w.btnYes->click(); }, std::chrono::milliseconds(5000));
    const test::ModalPoll window = TypeCodesWhenTheWindowOpens();
    ui::QueueAnswer(ui::Answer::Ok); // "Your NT account has been mapped ..."
    auto broker = WindowBroker();
    broker->SetConnected(true);
    EXPECT_TRUE(mapping.Acted());
    EXPECT_TRUE(window.Acted());
    EXPECT_TRUE(broker->Connected()) << broker->LastErrorText();
    // Other exchanges are left out, so the comparison rests only on the order of these two: the
    // codes identify the user first, and the account is mapped after that.
    std::vector<std::string> order;
    for (const auto& e : server.Exchanges())
        if (e.Procedure == "KQN AV CODE" || e.Procedure == "KQNT TOKEN")
            order.push_back(e.Procedure);
    EXPECT_THAT(order, ElementsAre("KQN AV CODE", "KQNT TOKEN"));
    EXPECT_EQ(server.ExchangesOf("KQNT TOKEN")[0].Message.Params[0].Value, kMappingToken);
    // The token is used once; if it stayed pending, a later sign-on could map the account to
    // another user.
    EXPECT_TRUE(PendingMappingToken().empty());
}

TEST_F(SsoSignOnTest, WhenEveryProxyFailsTheUserReadsWhyAndSignsOnWithCodes) {
    ProxyProcess proxy({"--fail", "No workstation user"});
    ScopedEnv port("ORVEK_AUTHPROXY_PORT", std::to_string(proxy.Port()));
    // The box carries the proxy's error line, here "-1^No workstation user", between a fixed
    // opening and four trailing spaces, which are part of the comparison.
    EXPECT_EQ(FirstMessageOfASignOnWithCodes(),
              "Unable to Login via ESSO  -1^No workstation user    ");
}

TEST_F(SsoSignOnTest, DetailsTheServerCannotSetUpAreShownAndTheWindowFollows) {
    ProxyProcess proxy({"--accounts", test::WriteAccounts(dir.Path(), 0, kToken)});
    ScopedEnv port("ORVEK_AUTHPROXY_PORT", std::to_string(proxy.Port()));
    // The token itself is accepted and only the following request for the user's details is
    // answered by this reply. Its text in the fourth line, "No environment for this user", comes
    // back inside the message.
    server.InjectFault("KQNT GET SIGNON DETAILS",
                       Fault::Reply("0\r\n\r\n\r\nNo environment for this user\r\n"));
    EXPECT_EQ(FirstMessageOfASignOnWithCodes(),
              "Error Encountered during ESSO Signon: Signon Setup via Proxy to system 127.0.0.1 "
              "failed - No environment for this user - Error establishing environment");
}

} // namespace
} // namespace orvek
