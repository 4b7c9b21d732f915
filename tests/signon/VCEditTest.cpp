// The verify-code change dialog against the stand-in server: the local checks, the count of
// mismatched confirmations, the server's refusal, and the help text fetched once.

#include "broker/signon/VCEdit.h"
#include "broker/core/RPCBroker.h"
#include "broker/wire/Scramble.h"
#include "platform/Pieces.h"
#include "platform/Text.h"
#include "platform/Ui.h"
#include "tests/core/BrokerTestSupport.h"
#include "tests/support/ModalDriver.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace orvek {
namespace {

using testserver::Fault;

// Runs the verify-code change dialog modally against the test server and checks the message boxes,
// the fields and the recorded "KQN CVC" exchanges. An action is registered first, then the editor
// opens the dialog, and the action types and clicks inside the modal loop. What it observes is
// copied into locals, to be compared once the dialog has closed. The fixture connects the broker
// and lends it to the editor before each test. This constant is the opening that local and server
// refusals share; the reason follows it.
constexpr char kNotChanged[] = "Your VERIFY code was not changed.\r";

class VCEditTest : public test::ServerFixture {
protected:
    // The server has to be up before the broker connects. The records are cleared last, so that
    // the exchanges made while connecting are not counted by the tests.
    void SetUp() override {
        ServerFixture::SetUp();
        broker = NewBroker(test::kAnnCodes);
        broker->SetConnected(true);
        ASSERT_TRUE(broker->Connected());
        editor.RPCBroker = broker.get();
        ui::ClearShownMessageBoxes();
        server.ClearRecords();
    }
    void TearDown() override {
        // The broker goes first, while the server it is connected to still exists.
        broker.reset();
        ServerFixture::TearDown();
    }

    // Runs the dialog; the action types and presses, then the dialog is cancelled if still open.
    bool Run(const std::function<void(TfrmVCEdit&)>& action) {
        const test::ModalPoll poll = test::WhenModal<TfrmVCEdit>([&](TfrmVCEdit& dialog) {
            action(dialog);
            // A refused change leaves the dialog open, and ShowChangeDialog would then never
            // return. After a successful change it is already closed and is left alone.
            if (dialog.isVisible())
                dialog.btnCancel->click();
        });
        const bool changed = editor.ShowChangeDialog();
        EXPECT_TRUE(poll.Acted());
        return changed;
    }

    // Types real key strokes instead of setting the text, so the fields count as modified by the
    // user. They are cleared first because typing adds to what is there.
    static void Fill(TfrmVCEdit& d, const char* old, const char* next, const char* confirm) {
        for (QLineEdit* field : {d.edtOldVC, d.edtNewVC, d.edtConfirmVC})
            field->clear();
        QTest::keyClicks(d.edtOldVC, QString::fromLatin1(old));
        QTest::keyClicks(d.edtNewVC, QString::fromLatin1(next));
        QTest::keyClicks(d.edtConfirmVC, QString::fromLatin1(confirm));
    }

    static std::string LastBox() {
        const auto& boxes = ui::ShownMessageBoxes();
        // With no box shown this gives an empty text, so a comparison fails plainly instead of
        // back() being called on an empty list.
        return boxes.empty() ? std::string() : boxes.back().text;
    }

    std::unique_ptr<TRPCBroker> broker;
    TVCEdit editor;
};

TEST_F(VCEditTest, LocalChecksSendNothing) {
    struct Case {
        const char *old, *next, *confirm;
        std::string message;
        bool newKept;
        const char* focus;
    };
    // Repeating the current code empties both new fields and returns to the first of them. A wrong
    // confirmation, "NEWCODE8" for "NEWCODE9", empties only the confirmation and keeps the new
    // code.
    const Case cases[] = {
        {"ANNVC123", "ANNVC123", "ANNVC123", "The new code is the same as the current one.", false,
         "edtNewVC"},
        {"ANNVC123", "NEWCODE9", "NEWCODE8", "The confirmation code does not match.  Try again.",
         true, "edtConfirmVC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        bool newKept = false, confirmEmptied = false, defaultWhenFull = false;
        QString focus;
        Run([&](TfrmVCEdit& d) {
            Fill(d, c.old, c.next, c.confirm);
            defaultWhenFull = d.btnOK->isDefault();
            d.btnOK->click();
            newKept = !d.edtNewVC->text().isEmpty();
            confirmEmptied = d.edtConfirmVC->text().isEmpty();
            focus = d.focusWidget() ? d.focusWidget()->objectName() : QString();
        });
        EXPECT_EQ(LastBox(), kNotChanged + c.message + "\r");
        EXPECT_EQ(newKept, c.newKept);
        EXPECT_TRUE(confirmEmptied);
        EXPECT_TRUE(defaultWhenFull);
        EXPECT_EQ(focus.toStdString(), c.focus);
    }
    // Checked after both cases: neither refusal reached the server.
    EXPECT_TRUE(server.ExchangesOf("KQN CVC").empty());
}

TEST_F(VCEditTest, TheFourthMismatchInARowAlsoEmptiesTheNewCodeAndLeavingTheEditedFieldResets) {
    std::vector<bool> newKept;
    // Starts at -1 so that a reset to 0 can be told from an action that never got this far.
    int afterReset = -1;
    Run([&](TfrmVCEdit& d) {
        EXPECT_FALSE(d.btnOK->isDefault()); // not until all three fields hold text
        Fill(d, "ANNVC123", "NEWCODE9", "");
        // Typing has marked the field as modified. The mark is removed so that focus moving away
        // during the loop does not count as leaving an edited field, which would restart the count
        // of mismatches.
        d.edtNewVC->setModified(false);
        for (int i = 0; i < 4; ++i) {
            // Each mismatch empties the confirmation, so it is typed afresh every time.
            QTest::keyClicks(d.edtConfirmVC, QStringLiteral("WRONG"));
            d.btnOK->click();
            newKept.push_back(!d.edtNewVC->text().isEmpty());
        }
        // The fourth message drops the "Try again." of the earlier ones, as there is no new code
        // left to confirm.
        EXPECT_EQ(LastBox(), std::string(kNotChanged) + "The confirmation code does not match.\r");
        // Typing marks the field as modified again, which the reset on leaving depends on.
        QTest::keyClicks(d.edtNewVC, QStringLiteral("NEWCODE7"));
        // The event is sent directly, so the test does not depend on the window being active.
        // sendEvent handles it before returning, so the count can be read straight afterwards.
        QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(d.edtNewVC, &leave);
        afterReset = editor.MismatchCount;
    });
    EXPECT_EQ(newKept, (std::vector<bool>{true, true, true, false}));
    EXPECT_EQ(afterReset, 0);
    EXPECT_TRUE(server.ExchangesOf("KQN CVC").empty());
}

TEST_F(VCEditTest, TheServersRefusalIsShownWithItsReasonAndTheCodesGoInCapitals) {
    struct Case {
        const char *old, *next;
        std::optional<Fault> fault;
        std::string reason;
    };
    // "SHORT12" has 7 characters and is still sent, since the length rule is the server's and not
    // the dialog's. In the last case the box holds just the shared opening and a closing "\r".
    const Case cases[] = {
        {"ANNVC123", "SHORT12", std::nullopt, "The new code must be 8 to 20 characters long."},
        // Differ only in case: passes the exact local check, refused by the server.
        {"annvc123", "ANNVC123", std::nullopt, "The new code must differ from the current one."},
        {"ANNVC123", "NEWCODE9", Fault::Reply("1").Once(), ""}, // a reply with no reason line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.next);
        // The cases share one server, so earlier exchanges are dropped to let each case expect
        // exactly one.
        server.ClearRecords();
        if (c.fault)
            server.InjectFault("KQN CVC", *c.fault);
        bool emptied = false, open = false;
        const bool changed = Run([&](TfrmVCEdit& d) {
            Fill(d, c.old, c.next, c.next);
            d.btnOK->click();
            emptied = d.edtNewVC->text().isEmpty() && d.edtConfirmVC->text().isEmpty();
            open = d.isVisible();
        });
        EXPECT_FALSE(changed);
        EXPECT_TRUE(emptied);
        EXPECT_TRUE(open);
        EXPECT_EQ(LastBox(), kNotChanged + c.reason + "\r");
        const auto sent = server.ExchangesOf("KQN CVC");
        ASSERT_EQ(sent.size(), 1u);
        // One parameter carries the current code, the new one and its confirmation, separated by
        // "^" and each scrambled on its own. "annvc123" therefore arrives as "ANNVC123" in the
        // first piece.
        const std::string& parameter = sent[0].Message.Params[0].Value;
        EXPECT_EQ(UnscrambleText(GetPiece(parameter, "^", 1)), UpperCase(c.old));
        EXPECT_EQ(UnscrambleText(GetPiece(parameter, "^", 2)), c.next);
        EXPECT_EQ(UnscrambleText(GetPiece(parameter, "^", 3)), c.next);
    }
}

TEST_F(VCEditTest, AKnownCurrentCodeIsFilledInAndAConfirmedChangeSucceeds) {
    QString shown;
    bool locked = false;
    // Run is not used here, because it opens the dialog through ShowChangeDialog. The action has
    // no Cancel either: the accepted change closes the dialog.
    const test::ModalPoll poll = test::WhenModal<TfrmVCEdit>([&](TfrmVCEdit& d) {
        shown = d.edtOldVC->text();
        locked = !d.edtOldVC->isEnabled();
        QTest::keyClicks(d.edtNewVC, QStringLiteral("NEWCODE9"));
        QTest::keyClicks(d.edtConfirmVC, QStringLiteral("NEWCODE9"));
        d.btnOK->click();
    });
    EXPECT_TRUE(editor.ChangeKnownVerifyCode(SecretText("ANNVC123")));
    EXPECT_TRUE(poll.Acted());
    // The known code is dropped once the call is over, so it does not carry into a later change.
    EXPECT_FALSE(editor.CurrentCodeKnown());
    EXPECT_EQ(shown.toStdString(), "ANNVC123");
    EXPECT_TRUE(locked);
    EXPECT_EQ(LastBox(), "Your VERIFY CODE has been changed");
    EXPECT_EQ(server.ExchangesOf("KQN CVC").size(), 1u);
}

TEST_F(VCEditTest, TheHelpTextIsFetchedOnceAndKept) {
    const std::string rule = testserver::Site().VerifyHelp;
    Run([&](TfrmVCEdit& d) {
        d.btnHelp->click();
        d.btnHelp->click();
    });
    // Two clicks in one dialog make one request, yet both boxes show the full text.
    EXPECT_EQ(server.ExchangesOf("KQN AV HELP").size(), 1u);
    ASSERT_EQ(ui::ShownMessageBoxes().size(), 2u);
    const std::string expected = "Enter your current verify code first.\r\nEnter a new verify code "
                                 "and then confirm it.\r\r" +
                                 rule;
    EXPECT_EQ(ui::ShownMessageBoxes()[0].text, expected);
    EXPECT_EQ(ui::ShownMessageBoxes()[1].text, expected);

    // With the current code known, the text does not ask for it.
    TVCEdit known;
    known.RPCBroker = broker.get();
    const test::ModalPoll poll = test::WhenModal<TfrmVCEdit>([&](TfrmVCEdit& d) {
        d.btnHelp->click();
        d.btnCancel->click();
    });
    EXPECT_FALSE(known.ChangeKnownVerifyCode(SecretText("ANNVC123")));
    EXPECT_EQ(LastBox(), "Enter a new verify code and then confirm it.\r\r" + rule);
}

} // namespace
} // namespace orvek
