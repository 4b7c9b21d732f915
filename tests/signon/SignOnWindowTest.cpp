// The sign-on window driven offscreen against the stand-in server: the broker connects, the
// window opens (or not), codes are typed, and every path of its OK button is followed to the
// end of the sign-on.

#include "broker/core/Login.h"
#include "broker/core/RPCBroker.h"
#include "broker/richtext/HVNRichEdit.h"
#include "broker/settings/Registry.h"
#include "broker/signon/RadioGroup.h"
#include "broker/signon/SelDiv.h"
#include "broker/signon/SignOnWindows.h"
#include "broker/signon/Signon.h"
#include "broker/signon/SignonConfiguration.h"
#include "broker/signon/SignonMessages.h"
#include "broker/signon/SingleSignOn.h"
#include "broker/signon/VCEdit.h"
#include "broker/wire/BrokerError.h"
#include "broker/wire/Scramble.h"
#include "platform/Ui.h"
#include "tests/core/BrokerTestSupport.h"
#include "tests/support/ModalDriver.h"

#include <QAccessible>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvek {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testserver::Fault;

// Runs whole broker sign-ons through the real sign-on window and checks what the window showed,
// what the server recorded, and which message boxes and stored settings resulted. SetConnected
// blocks while the window is open, so polls are armed before it, and the window is worked from
// inside their actions. Windows opened by the OK button get their polls inside the outer action,
// just before the click, which returns only once they have closed. Message boxes, queued answers
// and the pending mapping token are shared between tests, so the fixture clears them first, and
// the token again at the end.
class SignOnWindowTest : public test::ServerFixture {
protected:
    SignOnWindowTest() {
        InstallSignOnWindows();
        ui::ClearShownMessageBoxes();
        ui::ClearQueuedAnswers();
        ClearPendingMappingToken();
    }
    ~SignOnWindowTest() override { ClearPendingMappingToken(); }

    // A broker that signs on through the window, quietly (failures stay in LastErrorText).
    std::unique_ptr<TRPCBroker> WindowBroker() {
        // With no codes given up front, the sign-on has to get them from the window whenever the
        // server wants any.
        auto broker = NewBroker("");
        broker->SetShowErrorMsgs(semQuiet);
        return broker;
    }

    static void Type(TfrmSignon& form, const char* access, const char* verify) {
        // The codes are typed key by key instead of being set as text, so that the fields' own
        // handling of input runs, such as the change to capitals.
        QTest::keyClicks(form.accessCode, QString::fromLatin1(access));
        QTest::keyClicks(form.verifyCode, QString::fromLatin1(verify));
    }

    static std::vector<std::string> Boxes() {
        std::vector<std::string> texts;
        for (const auto& box : ui::ShownMessageBoxes())
            texts.push_back(box.text);
        return texts;
    }

    std::string SignonValue(const char* name) {
        // The window's place and size are stored under the machine's key, not the user's, and both
        // helpers must use the same one.
        return RegistryRead(HKEY_LOCAL_MACHINE, kSignonKey, name);
    }
    void SetSignonValue(const char* name, const std::string& value) {
        RegistryWrite(HKEY_LOCAL_MACHINE, kSignonKey, name, value);
    }

    void EditAnn(const std::function<void(testserver::SiteUser&)>& edit) {
        server.EditSite([&](testserver::Site& site) { edit(*site.FindUser("ANN")); });
    }
};

TEST_F(SignOnWindowTest, TheWindowAndItsControlsAreFoundByTheirNames) {
    std::vector<std::string> missing;
    QString title, cancelText, okText;
    bool okDefault = false;
    const test::ModalPoll window = test::WhenModal<TfrmSignon>([&](TfrmSignon& form) {
        EXPECT_EQ(form.objectName().toStdString(), "frmSignon");
        // findChild searches by object name and type, so a control whose object name changes is
        // reported here even if the member pointer still works.
        for (const char* name :
             {"introText", "accessCode", "verifyCode", "btnOk", "btnCancel", "cbxChangeVerifyCode",
              "lblServer", "lblVolume", "lblUCI", "lblPort", "Image1"})
            if (!form.findChild<QWidget*>(QString::fromLatin1(name)))
                missing.push_back(name);
        title = form.windowTitle();
        okText = form.btnOk->text();
        cancelText = form.btnCancel->text();
        okDefault = form.btnOk->isDefault();
        EXPECT_EQ(form.focusWidget(), form.accessCode);
        EXPECT_NE(ProxyErrorList(), nullptr); // held from the window's creation until it closes
        form.close();
        // The close itself releases the list; it does not wait for the form object to be
        // destroyed.
        EXPECT_EQ(ProxyErrorList(), nullptr);
    });
    auto broker = WindowBroker();
    broker->SetConnected(true);
    EXPECT_TRUE(window.Acted());
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(missing.empty()) << missing.front();
    EXPECT_EQ(title.toStdString(), "ORVEK Sign-on");
    EXPECT_EQ(okText.toStdString(), "&OK");
    EXPECT_EQ(cancelText.toStdString(), "&Cancel");
    EXPECT_TRUE(okDefault);
}

TEST_F(SignOnWindowTest, AServerThatNeedsNoCodesSignsOnWithoutAnyWindow) {
    server.EditSite([](testserver::Site& site) { site.SignonState = "1"; });
    // This poll accepts any modal window and closes it. A window opened by mistake then fails the
    // Acted check instead of leaving SetConnected blocked.
    const test::ModalPoll any = test::WhenModal([](QWidget* modal) { modal->close(); }, 500);
    auto broker = WindowBroker();
    broker->SetConnected(true);
    EXPECT_TRUE(broker->Connected()) << broker->LastErrorText();
    EXPECT_FALSE(any.Acted());
    EXPECT_TRUE(server.ExchangesOf("KQN AV CODE").empty());
    EXPECT_TRUE(server.ExchangesOf("KQN INTRO MSG").empty());
    // The user's details are filled in on this path too, although no codes were sent.
    EXPECT_EQ(broker->SignedOnUser().InfoLine0(), "42");
}

TEST_F(SignOnWindowTest, RefusedCodesShowTheServersTextAndTheWindowTakesASecondTry) {
    server.EditSite([](testserver::Site& site) {
        site.IntroLines = {"Welcome.", "Help: https://example.org/help"};
    });
    QString errorText, introText, server0;
    bool emptied = false, focused = false, openAfterRefusal = false;
    const test::ModalPoll window = test::WhenModal<TfrmSignon>([&](TfrmSignon& form) {
        introText = form.introText->PlainText();
        server0 = form.lblServer->text() + "|" + form.lblVolume->text() + "|" +
                  form.lblUCI->text() + "|" + form.lblPort->text();
        Type(form, "ANN12345", "WRONG123");
        // The sign-on form is itself modal at this point, so the poll has to look for the error
        // window by its type. It must be armed before the click, which does not return until that
        // window is closed.
        const test::ModalPoll error = test::WhenModal<TfrmErrMsg>([&](TfrmErrMsg& box) {
            errorText = box.mmoErrorMessage->toPlainText();
            box.btnOK->click();
        });
        form.btnOk->click();
        EXPECT_TRUE(error.Acted());
        // A refused pair is removed from both fields and the cursor goes back to the access code,
        // ready for another try.
        emptied = form.accessCode->text().isEmpty() && form.verifyCode->text().isEmpty();
        focused = form.focusWidget() == form.accessCode;
        openAfterRefusal = form.isVisible();
        Type(form, "ann12345", "annvc123"); // turned to capitals while typed
        EXPECT_EQ(form.accessCode->text(), "ANN12345");
        form.btnOk->click();
    });
    auto broker = WindowBroker();
    broker->SetConnected(true);
    ASSERT_TRUE(window.Acted());
    EXPECT_TRUE(broker->Connected()) << broker->LastErrorText();
    EXPECT_EQ(errorText.toStdString(), "\nNot a valid ACCESS CODE/VERIFY CODE pair.");
    EXPECT_TRUE(emptied);
    EXPECT_TRUE(focused);
    EXPECT_TRUE(openAfterRefusal);
    EXPECT_EQ(introText.toStdString(), "Welcome.\nHelp: https://example.org/help");
    EXPECT_EQ(server0, "ORVEK-TEST|ROU|ORV|9200");
    const auto codes = server.ExchangesOf("KQN AV CODE");
    ASSERT_EQ(codes.size(), 2u); // each press sends the codes once
    // Both codes travel as one scrambled parameter, joined by ";". Entry 0 is the refused pair;
    // entry 1 was typed in small letters and arrives in capitals.
    EXPECT_EQ(UnscrambleText(codes[1].Message.Params[0].Value), "ANN12345;ANNVC123");
    // Refused codes are reported in the separate error window, so nothing is added to the recorded
    // message boxes.
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(SignOnWindowTest, AServerRefusalClosesTheWindowWithNoFailureText) {
    const test::ModalPoll window = test::WhenModal<TfrmSignon>([&](TfrmSignon& form) {
        Type(form, "LOCKED01", "LOCKED02");
        form.btnOk->click();
        // Unlike a wrong pair, which leaves the window open for another try, this refusal closes
        // it during the same click.
        EXPECT_FALSE(form.isVisible());
    });
    auto broker = WindowBroker();
    broker->SetConnected(true);
    EXPECT_TRUE(window.Acted());
    EXPECT_FALSE(broker->Connected());
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"This account is locked."}));
    EXPECT_EQ(broker->LogIn().FailureText(), "");
    EXPECT_THAT(broker->LastErrorText(), HasSubstr("Sign-on was not completed."));
    // The window was closed because of the server's answer, so the error must not read as if the
    // user had cancelled.
    EXPECT_THAT(broker->LastErrorText(), Not(HasSubstr("Cancelled")));
}

TEST_F(SignOnWindowTest, CancelSaysSoAndTheTitleBarCloseSaysNothing) {
    struct Case {
        const char* name;
        std::function<void(TfrmSignon&)> close;
        const char* failureText;
    };
    const Case cases[] = {
        {"Cancel", [](TfrmSignon& f) { f.btnCancel->click(); }, "User Cancelled Login Process"},
        {"Escape", [](TfrmSignon& f) { QTest::keyClick(f.verifyCode, Qt::Key_Escape); },
         "User Cancelled Login Process"},
        {"title bar", [](TfrmSignon& f) { f.close(); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ModalPoll window = test::WhenModal<TfrmSignon>([&](TfrmSignon& form) {
            // The codes are filled in before the window is left, so the check for no "KQN AV CODE"
            // call proves that only OK sends them.
            Type(form, "ANN12345", "ANNVC123");
            c.close(form);
        });
        auto broker = WindowBroker();
        broker->SetConnected(true);
        EXPECT_TRUE(window.Acted());
        EXPECT_FALSE(broker->Connected());
        EXPECT_EQ(broker->LogIn().FailureText(), c.failureText);
        EXPECT_THAT(broker->LastErrorText(), HasSubstr("Sign-on was not completed."));
        EXPECT_TRUE(server.ExchangesOf("KQN AV CODE").empty());
    }
}

TEST_F(SignOnWindowTest, AnExpiredVerifyCodeMustBeChangedToComplete) {
    for (const bool change : {true, false}) {
        SCOPED_TRACE(change ? "changed" : "not changed");
        server.EditSite([](testserver::Site& site) {
            // The first round changes the verify code, so each round starts by putting back the
            // old code and the expired flag.
            site.FindUser("EXPIRED")->VerifyCode = "OLDCODE1";
            site.FindUser("EXPIRED")->VerifyExpired = true;
        });
        ui::ClearShownMessageBoxes();
        QString shownCurrent;
        bool currentLocked = false;
        const test::ModalPoll window = test::WhenModal<TfrmSignon>([&](TfrmSignon& form) {
            Type(form, "EXPIRED1", "OLDCODE1");
            const test::ModalPoll dialog = test::WhenModal<TfrmVCEdit>([&](TfrmVCEdit& vc) {
                shownCurrent = vc.edtOldVC->text();
                currentLocked = !vc.edtOldVC->isEnabled();
                if (!change) {
                    vc.btnCancel->click();
                    return;
                }
                QTest::keyClicks(vc.edtNewVC, QStringLiteral("NEWCODE9"));
                QTest::keyClicks(vc.edtConfirmVC, QStringLiteral("NEWCODE9"));
                vc.btnOK->click();
            });
            form.btnOk->click();
            EXPECT_TRUE(dialog.Acted());
            // Tag holds the outcome of the OK press: 1 once the new code was accepted, 0 when the
            // change was cancelled.
            EXPECT_EQ(form.Tag(), change ? 1 : 0);
        });
        auto broker = WindowBroker();
        broker->SetConnected(true);
        EXPECT_TRUE(window.Acted());
        EXPECT_EQ(broker->Connected(), change) << broker->LastErrorText();
        EXPECT_EQ(shownCurrent, "OLDCODE1");
        EXPECT_TRUE(currentLocked);
        // An assertion, because the next lines index the first box. That box is the warning that
        // comes with the expired code; later ones are not looked at.
        ASSERT_FALSE(ui::ShownMessageBoxes().empty());
        EXPECT_EQ(ui::ShownMessageBoxes()[0].text,
                  "You must change your VERIFY CODE at this time.");
        EXPECT_EQ(ui::ShownMessageBoxes()[0].icon, ui::Icon::Warning);
        EXPECT_EQ(server.ExchangesOf("KQN CVC").size(), change ? 1u : 0u);
        // Without this, the second round would still count the "KQN CVC" call of the first and its
        // expected 0 would fail.
        server.ClearRecords();
    }
}

TEST_F(SignOnWindowTest, MessagesAfterTheSignOnShowExactlyTheirLines) {
    EditAnn([](testserver::SiteUser& ann) {
        ann.Messages = {"Formulary updated.", "See https://example.org/news"};
    });
    QString shown;
    const test::ModalPoll window = test::WhenModal<TfrmSignon>([&](TfrmSignon& form) {
        Type(form, "ANN12345", "ANNVC123");
        const test::ModalPoll messages = test::WhenModal<TfrmSignonMsg>([&](TfrmSignonMsg& m) {
            shown = m.mmoMsg->PlainText();
            // The second message line holds a web address, so the control must have link detection
            // on as well as showing the plain text.
            EXPECT_TRUE(m.mmoMsg->URLDetect());
            m.btnClose->click();
        });
        form.btnOk->click();
        EXPECT_TRUE(messages.Acted());
    });
    auto broker = WindowBroker();
    broker->SetConnected(true);
    EXPECT_TRUE(window.Acted());
    EXPECT_TRUE(broker->Connected()) << broker->LastErrorText();
    // The two lines are joined by a single line break, with no heading or blank line added around
    // them.
    EXPECT_EQ(shown, "Formulary updated.\nSee https://example.org/news");
}

TEST_F(SignOnWindowTest, TheTickedChangeRunsBeforeTheMessagesOfTheCodesReply) {
    EditAnn([](testserver::SiteUser& ann) { ann.Messages = {"Only line"}; });
    std::vector<std::string> order;
    QString shown;
    const test::ModalPoll window = test::WhenModal<TfrmSignon>([&](TfrmSignon& form) {
        Type(form, "ANN12345", "ANNVC123");
        form.cbxChangeVerifyCode->setChecked(true);
        // One click on OK opens both windows in turn, so both polls are armed before it. Each
        // waits for its own window type, which lets the order list show the real sequence.
        const test::ModalPoll vc = test::WhenModal<TfrmVCEdit>([&](TfrmVCEdit& d) {
            order.push_back("change");
            d.btnCancel->click(); // its result does not matter
        });
        const test::ModalPoll messages = test::WhenModal<TfrmSignonMsg>([&](TfrmSignonMsg& m) {
            order.push_back("messages");
            shown = m.mmoMsg->PlainText();
            m.btnClose->click();
        });
        form.btnOk->click();
    });
    auto broker = WindowBroker();
    broker->SetConnected(true);
    EXPECT_TRUE(window.Acted());
    // A change the user asked for may be cancelled without harm to the sign-on, whereas cancelling
    // the change of an expired code ends it.
    EXPECT_TRUE(broker->Connected()) << broker->LastErrorText();
    EXPECT_EQ(order, (std::vector<std::string>{"change", "messages"}));
    EXPECT_EQ(shown, "Only line");
}

TEST_F(SignOnWindowTest, APendingMappingTokenIsSentOnceWhateverTheReply) {
    // This is the one token the server accepts for ANN, so the second case below gets a refusal.
    EditAnn([](testserver::SiteUser& ann) { ann.MappingTokens = {"MAP-ANN-1"}; });
    struct Case {
        const char* token;
        std::string box;
        ui::Icon icon;
    };
    const Case cases[] = {
        {"MAP-ANN-1",
         "Your NT account has been mapped to your Orvek account - you will not be prompted for "
         "Orvek signon information for this system in the future",
         ui::Icon::Information},
        {"NOT-A-TOKEN",
         "Could not map NT account to Orvek account - The token is not valid for mapping.",
         ui::Icon::Error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        ui::ClearShownMessageBoxes();
        server.ClearRecords();
        // The token is set once for two sign-ons. If it were kept after the first, the second
        // would send it again.
        SetPendingMappingToken(c.token);
        for (int signOn = 0; signOn < 2; ++signOn) {
            const test::ModalPoll window = test::WhenModal<TfrmSignon>([&](TfrmSignon& form) {
                Type(form, "ANN12345", "ANNVC123");
                form.btnOk->click();
            });
            auto broker = WindowBroker();
            broker->SetConnected(true);
            EXPECT_TRUE(broker->Connected()) << broker->LastErrorText();
            // The token is gone after the first sign-on whether the server accepted or refused it,
            // and the sign-on succeeds either way.
            EXPECT_TRUE(PendingMappingToken().empty());
        }
        // The second sign-on of the run (another user, say) maps nothing.
        const auto mapped = server.ExchangesOf("KQNT TOKEN");
        // Two sign-ons, one mapping call: the records were cleared at the start of the case, so
        // the count covers just this token.
        ASSERT_EQ(mapped.size(), 1u);
        EXPECT_EQ(mapped[0].Message.Params[0].Value, c.token);
        ASSERT_EQ(ui::ShownMessageBoxes().size(), 1u);
        EXPECT_EQ(ui::ShownMessageBoxes()[0].text, c.box);
        EXPECT_EQ(ui::ShownMessageBoxes()[0].icon, c.icon);
    }
}

TEST_F(SignOnWindowTest, CodesStayOutOfAccessibilityAndToolTipsAndAreWipedOnClose) {
    std::vector<QString> exposed;
    bool wiped = false;
    const test::ModalPoll window = test::WhenModal<TfrmSignon>([&](TfrmSignon& form) {
        Type(form, "ANN12345", "ANNVC123");
        for (QLineEdit* field : {form.accessCode, form.verifyCode}) {
            exposed.push_back(field->toolTip());
            exposed.push_back(field->accessibleName());
            exposed.push_back(field->accessibleDescription());
            // displayText is what the field draws, so it would contain the code if the characters
            // were not masked.
            exposed.push_back(field->displayText());
            // The interface can be null, in which case only the field's own texts are checked.
            // Otherwise these are the strings a screen reader could be given.
            if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(field)) {
                exposed.push_back(a->text(QAccessible::Name));
                exposed.push_back(a->text(QAccessible::Value));
                exposed.push_back(a->text(QAccessible::Description));
            }
        }
        form.close();
        // Empty fields are not enough, because undo could bring the typed code back, so the undo
        // history must be gone too. This is read while the form object still exists.
        wiped = form.accessCode->text().isEmpty() && form.verifyCode->text().isEmpty() &&
                !form.accessCode->isUndoAvailable() && !form.verifyCode->isUndoAvailable();
    });
    auto broker = WindowBroker();
    broker->SetConnected(true);
    EXPECT_TRUE(window.Acted());
    EXPECT_TRUE(wiped);
    // If the action never ran, the loop below would pass without looking at anything.
    ASSERT_FALSE(exposed.empty());
    for (const QString& text : exposed) {
        EXPECT_FALSE(text.contains(QStringLiteral("ANN12345"), Qt::CaseInsensitive))
            << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("ANNVC123"), Qt::CaseInsensitive))
            << text.toStdString();
    }
}

TEST_F(SignOnWindowTest, PropertiesRememberThePlaceOnCloseAndTakeTheCurrentSizeOnOk) {
    std::string expectedPos, expectedSize;
    bool opened = false;
    const test::ModalPoll window = test::WhenModal<TfrmSignon>([&](TfrmSignon& form) {
        const test::ModalPoll props =
            test::WhenModal<TSignonConfiguration>([&](TSignonConfiguration& p) {
                // The chosen index becomes the first field of the stored value: 2 for a remembered
                // place, 1 for a stored size.
                p.rgrWindowPosition->SetItemIndex(2);
                p.rgrWindowSize->SetItemIndex(1);
                p.OKBtn->click();
            });
        form.resize(640, 480);
        // The expected size is read back from the form in case the resize was not granted in full.
        // Granted as asked, it gives "1^640^480".
        expectedSize = "1^" + std::to_string(form.width()) + "^" + std::to_string(form.height());
        form.activateWindow();
        // A keyboard shortcut is delivered only to an active window, so the key press has to wait
        // for that.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        QTest::keyClick(form.accessCode, Qt::Key_P, Qt::AltModifier); // the "&Properties..." key
        opened = props.Acted();
        // OK stores only the choice "2". The coordinates are added later, when the window closes.
        EXPECT_EQ(SignonValue("SignonPos"), "2");
        // The move comes after the properties were accepted, so the new place can only have been
        // stored by the close.
        form.move(33, 21);
        // The top edge is stored before the left one: a window left at x 33, y 21 gives "2^21^33".
        expectedPos = "2^" + std::to_string(form.y()) + "^" + std::to_string(form.x());
        form.btnCancel->click();
    });
    auto broker = WindowBroker();
    broker->SetConnected(true);
    EXPECT_TRUE(window.Acted());
    EXPECT_TRUE(opened);
    // Closing does not touch the size, which is still the one taken when the properties were
    // accepted.
    EXPECT_EQ(SignonValue("SignonSiz"), expectedSize);
    EXPECT_EQ(SignonValue("SignonPos"), expectedPos);
}

TEST_F(SignOnWindowTest, TheStoredPlaceAndSizeAreUsedAndClampedIntoTheScreen) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* name;
        std::string pos, siz;
        QSize size; // empty: no larger than the screen
        std::optional<QPoint> at;
    };
    // Positions hold top, then left, so "2^100^50" opens at x 50, y 100. A width of "wide" cannot
    // be read, and the normal 631 by 467 is used instead. The last case is far off the screen and
    // too large, and has to be pulled back inside.
    const Case cases[] = {
        {"remembered place, normal size", "2^100^50", "0", QSize(631, 467), QPoint(50, 100)},
        {"size that is not a number", "0", "1^wide^300", QSize(631, 467), std::nullopt},
        {"off screen and too large", "1^-5000^90000", "1^20000^15000", QSize(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetSignonValue("SignonPos", c.pos);
        SetSignonValue("SignonSiz", c.siz);
        QRect frame;
        QSize size;
        const test::ModalPoll window = test::WhenModal<TfrmSignon>([&](TfrmSignon& form) {
            frame = form.frameGeometry();
            size = form.size();
            form.close();
        });
        auto broker = WindowBroker();
        broker->SetConnected(true);
        ASSERT_TRUE(window.Acted());
        // A default QSize is -1 by -1 and therefore not valid, so the oversized case skips the
        // exact size and relies on the screen check below.
        if (c.size.isValid()) {
            EXPECT_EQ(size, c.size);
        }
        if (c.at) {
            EXPECT_EQ(frame.topLeft(), *c.at);
        }
        // The frame includes the title bar and borders, so the whole window has to fit, not just
        // its contents.
        EXPECT_TRUE(area.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        // The stored values stay as they were ("Current" is not rewritten on close).
        EXPECT_EQ(SignonValue("SignonPos"), c.pos);
        EXPECT_EQ(SignonValue("SignonSiz"), c.siz);
    }
}

TEST_F(SignOnWindowTest, AUserWithDivisionsChoosesOneAfterTheWindow) {
    bool signOnWindowClosed = false;
    const test::ModalPoll window = test::WhenModal<TfrmSignon>([&](TfrmSignon& form) {
        Type(form, "MULTI001", "MULTI002");
        form.btnOk->click();
    });
    // Armed together with the first poll and before SetConnected, since the division step belongs
    // to the same blocking call. Each poll reacts only to its own window type.
    const test::ModalPoll division = test::WhenModal<TSelDivForm>([&](TSelDivForm& form) {
        // When the division window opens, the sign-on window must still exist as the current one
        // but be hidden already.
        signOnWindowClosed = CurrentSignOnWindow() && !CurrentSignOnWindow()->isVisible();
        form.btnOK->click(); // the preselected default
    });
    auto broker = WindowBroker();
    broker->SetConnected(true);
    EXPECT_TRUE(window.Acted());
    EXPECT_TRUE(division.Acted());
    EXPECT_TRUE(signOnWindowClosed);
    EXPECT_TRUE(broker->Connected()) << broker->LastErrorText();
    EXPECT_EQ(broker->SignedOnUser().Division(), "9");
}

TEST_F(SignOnWindowTest, F1AsksForTheSignOnTopicOfTheBrokersHelpFile) {
    // The path of the help file is built from this broker directory, so it must be set before the
    // window opens.
    SetBrokerValue("BrokerDr", dir.Path());
    ui::ClearHelpRequests();
    // The application's help file is replaced while the window is open, so the old value is kept
    // for the check at the end.
    const std::string before = ui::HelpFile();
    const test::ModalPoll window = test::WhenModal<TfrmSignon>([&](TfrmSignon& form) {
        QTest::keyClick(form.accessCode, Qt::Key_F1);
        form.close();
    });
    auto broker = WindowBroker();
    broker->SetConnected(true);
    EXPECT_TRUE(window.Acted());
    ASSERT_EQ(ui::HelpRequests().size(), 1u);
    EXPECT_EQ(ui::HelpRequests()[0].file, ui::BrokerHelpFile(dir.Path()));
    EXPECT_EQ(ui::HelpRequests()[0].context, 1);
    EXPECT_EQ(ui::HelpFile(), before); // put back when the window closed
}

TEST_F(SignOnWindowTest, SingleSignOnOfferedWithoutAProxyLeadsToTheWindow) {
    // In this state the server offers single sign-on. No proxy is there to take it up, so the user
    // has to type the codes as usual.
    server.EditSite([](testserver::Site& site) { site.SignonState = "-1"; });
    const test::ModalPoll window = test::WhenModal<TfrmSignon>([&](TfrmSignon& form) {
        Type(form, "ANN12345", "ANNVC123");
        form.btnOk->click();
    });
    auto broker = WindowBroker();
    broker->SetConnected(true);
    EXPECT_TRUE(window.Acted());
    EXPECT_TRUE(broker->Connected()) << broker->LastErrorText();
    // Other message boxes would be accepted here; only the report of a failed single sign-on is
    // ruled out.
    for (const std::string& text : Boxes())
        EXPECT_THAT(text, Not(HasSubstr("Unable to Login via ESSO")));
}

TEST_F(SignOnWindowTest, AFailedIntroTextEndsTheShowingAndReachesTheCaller) {
    server.InjectFault("KQN INTRO MSG", Fault::ErrorSegment("Intro text is broken"));
    // Quiet mode is left off, unlike in WindowBroker, so the error is thrown to the caller instead
    // of staying in LastErrorText.
    auto broker = NewBroker("");
    try {
        broker->SetConnected(true);
        ADD_FAILURE() << "no error";
    } catch (const EBrokerError& e) {
        EXPECT_THAT(e.what(), HasSubstr("Intro text is broken"));
    }
    EXPECT_FALSE(broker->Connected());
    // The exception passes through the showing of the window, which must not leave a current
    // window behind for the next sign-on.
    EXPECT_EQ(CurrentSignOnWindow(), nullptr);
}

TEST_F(SignOnWindowTest, AFailedSetUpCallDiscardsTheWindowUnshown) {
    server.InjectFault("KQN SIGNON SETUP", Fault::ErrorSegment("No set-up today"));
    SetSignonValue("SignonPos", "2"); // a window that never opened remembers no place
    // The window should not open at all. If it does, it is closed at once and the Acted check
    // reports it.
    const test::ModalPoll any = test::WhenModal([](QWidget* modal) { modal->close(); }, 500);
    auto broker = WindowBroker();
    broker->SetConnected(true);
    EXPECT_FALSE(any.Acted());
    EXPECT_FALSE(broker->Connected());
    EXPECT_THAT(broker->LastErrorText(), HasSubstr("Sign-on was not completed."));
    // The set-up call comes first, so its failure ends the attempt before the intro text is
    // requested.
    EXPECT_TRUE(server.ExchangesOf("KQN INTRO MSG").empty());
    // Had the window been shown and closed, the value would have grown to the "2^top^left" form.
    EXPECT_EQ(SignonValue("SignonPos"), "2");
}

} // namespace
} // namespace orvek
