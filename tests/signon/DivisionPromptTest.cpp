// The division steps with the real division window, driven offscreen, against the stand-in
// server: the windowless sign-on with PromptDivision, and the choice after a windowed sign-on.

#include "broker/core/RPCBroker.h"
#include "broker/core/SignOnProcs.h"
#include "broker/signon/SelDiv.h"
#include "broker/signon/SignOnWindows.h"
#include "tests/core/BrokerTestSupport.h"
#include "tests/support/ModalDriver.h"

#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvek {
namespace {

using testserver::Fault;

class DivisionPromptTest : public test::ServerFixture {
protected:
    DivisionPromptTest() { InstallSignOnWindows(); }

    std::unique_ptr<TRPCBroker> PromptingBroker() {
        auto broker = NewBroker(test::kMultiCodes);
        broker->LogIn().SetPromptDivision(true);
        // With errors quiet, a failed sign-on is read from the broker afterwards instead of
        // arriving as an exception.
        broker->SetShowErrorMsgs(semQuiet);
        return broker;
    }
};

TEST_F(DivisionPromptTest, TheChosenDivisionIsSentAndTheSignOnCompletes) {
    std::vector<std::string> offered;
    const test::ModalPoll window = test::WhenModal<TSelDivForm>([&](TSelDivForm& form) {
        offered = form.Entries();
        // The last default of the reply is preselected; the user takes another.
        EXPECT_EQ(form.DivListBox->currentItem()->text(), "(9) WEST");
        // Entries are sorted as text, so row 0 is "(10) EAST", ahead of "(500) MAIN" and "(9)
        // WEST".
        const QPoint at = form.DivListBox->visualItemRect(form.DivListBox->item(0)).center();
        QTest::mouseClick(form.DivListBox->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(form.DivListBox->viewport(), Qt::LeftButton, {}, at);
    });
    auto broker = PromptingBroker();
    broker->SetConnected(true);
    EXPECT_TRUE(window.Acted());
    ASSERT_TRUE(broker->Connected()) << broker->LastErrorText();
    EXPECT_EQ(offered, (std::vector<std::string>{"(10) EAST", "(500) MAIN", "(9) WEST"}));
    const auto set = server.ExchangesOf("KQN DIVISION SET");
    ASSERT_EQ(set.size(), 1u);
    // Only the number between the parentheses is sent: "(10) EAST" goes out as "10".
    EXPECT_EQ(set[0].Message.Params[0].Value, "10");
    EXPECT_EQ(broker->SignedOnUser().Division(), "10");
}

TEST_F(DivisionPromptTest, CancellingTheWindowFailsTheSignOn) {
    const test::ModalPoll window =
        test::WhenModal<TSelDivForm>([](TSelDivForm& form) { form.btnCancel->click(); });
    auto broker = PromptingBroker();
    broker->SetConnected(true);
    EXPECT_TRUE(window.Acted()); // the window opened and was cancelled, not never shown
    EXPECT_FALSE(broker->Connected());
    EXPECT_EQ(broker->LogIn().FailureText(), "Invalid Division");
    EXPECT_TRUE(server.ExchangesOf("KQN DIVISION SET").empty());
}

TEST_F(DivisionPromptTest, ChoiceAfterAWindowedSignOn) {
    auto broker = NewBroker(test::kMultiCodes);
    // A division named up front lets this user with several divisions sign on without the window,
    // so the later choice starts from "500".
    broker->LogIn().SetDivision("500");
    broker->SetConnected(true);
    ASSERT_TRUE(broker->Connected());

    const test::ModalPoll ok =
        test::WhenModal<TSelDivForm>([](TSelDivForm& form) { form.btnOK->click(); }); // default
    EXPECT_TRUE(PromptDivisionChoice(*broker));
    EXPECT_TRUE(ok.Acted());
    // OK takes the preselected "(9) WEST", which moves the user from "500" to "9".
    EXPECT_EQ(broker->SignedOnUser().Division(), "9");

    const test::ModalPoll cancel =
        test::WhenModal<TSelDivForm>([](TSelDivForm& form) { form.btnCancel->click(); });
    EXPECT_FALSE(PromptDivisionChoice(*broker));
    EXPECT_TRUE(cancel.Acted());
    // A cancelled choice returns false and leaves the earlier division in force.
    EXPECT_EQ(broker->SignedOnUser().Division(), "9");
}

} // namespace
} // namespace orvek
