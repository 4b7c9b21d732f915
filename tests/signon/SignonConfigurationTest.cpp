// The sign-on properties: what a first run writes, the font style letters, what OK writes and
// applies to the open sign-on window, Defaults, Cancel and the help topics.

#include "broker/signon/SignonConfiguration.h"
#include "broker/core/RPCBroker.h"
#include "broker/richtext/HVNRichEdit.h"
#include "broker/settings/Registry.h"
#include "broker/signon/RadioGroup.h"
#include "platform/Errors.h"
#include "platform/Ui.h"
#include "tests/core/BrokerTestSupport.h"
#include "tests/support/ModalDriver.h"

#include <QFontDialog>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace orvek {
namespace {

// Exercises the sign-on properties dialog through the registry values under kSignonKey and through
// its widgets. Most tests put values there with SetValue, let LoadSignOnSettings carry them into
// the radio groups and the intro font, and press a button or call StoreSignOnSettings. They then
// compare what Value reads back with what the widgets show. Buttons are clicked on a dialog that
// was never shown, except where help or the font chooser needs a running modal loop. Queued
// answers, shown boxes and help requests are kept outside the fixture, so its constructor empties
// them before each test.
class SignonConfigurationTest : public test::BrokerFixture {
protected:
    SignonConfigurationTest() {
        ui::ClearQueuedAnswers();
        ui::ClearShownMessageBoxes();
        ui::ClearHelpRequests();
    }
    std::string Value(const char* name) {
        return RegistryRead(HKEY_LOCAL_MACHINE, kSignonKey, name);
    }
    void SetValue(const char* name, const std::string& value) {
        RegistryWrite(HKEY_LOCAL_MACHINE, kSignonKey, name, value);
    }
};

TEST_F(SignonConfigurationTest, AFirstRunWritesTheDefaults) {
    TSignonConfiguration dialog;
    dialog.LoadSignOnSettings();
    TextList names;
    RegistryValueNames(HKEY_LOCAL_MACHINE, kSignonKey, names);
    // Compares the whole list, so an extra value or a different order of writing fails too, not
    // just a missing name.
    EXPECT_EQ(names, (TextList{"SignonPos", "SignonSiz", "IntroBackClr", "IntroTextFont",
                               "IntroTextStyle"}));
    EXPECT_EQ(Value("SignonPos"), "0");
    EXPECT_EQ(Value("SignonSiz"), "0");
    EXPECT_EQ(Value("IntroBackClr"), "0");
    EXPECT_EQ(Value("IntroTextFont"), "Courier New^8");
    EXPECT_EQ(Value("IntroTextStyle"), "");
    EXPECT_EQ(dialog.rgrWindowPosition->ItemIndex(), 0);
    EXPECT_EQ(dialog.rgrWindowSize->ItemIndex(), 0);
    EXPECT_EQ(dialog.rgrIntroBackClr->ItemIndex(), 0);
    EXPECT_EQ(dialog.IntroFont().family().toStdString(), "Courier New");
    EXPECT_EQ(dialog.IntroFont().pointSize(), 8);
    // The four flags follow the letters B, I, U and S. Bold is set although the stored style is
    // empty.
    EXPECT_EQ(StylesOf(dialog.IntroFont()), (TFontStyles{true, false, false, false}));
}

TEST_F(SignonConfigurationTest, StyleLettersReadAndWritten) {
    struct Case {
        std::string stored;
        TFontStyles read;
        std::string written;
    };
    // Letters are read in any order but written in a fixed one, so "SB" comes back as "BS". The
    // empty style does not survive a load and store either: it is read as bold and then written as
    // "B".
    const Case cases[] = {
        {"", {true, false, false, false}, "B"}, // empty means bold
        {"IU", {false, true, true, false}, "IU"},
        {"SB", {true, false, false, true}, "BS"},
        {"xyz", {false, false, false, false}, ""}, // lower case is no letter; written empty
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        SetValue("IntroTextStyle", c.stored);
        TSignonConfiguration dialog;
        dialog.LoadSignOnSettings();
        EXPECT_EQ(StylesOf(dialog.IntroFont()), c.read);
        dialog.StoreSignOnSettings();
        EXPECT_EQ(Value("IntroTextStyle"), c.written);
    }
    // A font without any style is written empty and read back as bold.
    TSignonConfiguration dialog;
    QFont plain(QStringLiteral("Courier New"));
    plain.setPointSize(10);
    dialog.SetIntroFont(plain);
    dialog.StoreSignOnSettings();
    EXPECT_EQ(Value("IntroTextStyle"), "");
    EXPECT_EQ(Value("IntroTextFont"), "Courier New^10");
    // Reloads into the same dialog what it has just stored, which shows that the round trip is
    // lossy for a font without styles.
    dialog.LoadSignOnSettings();
    EXPECT_TRUE(dialog.IntroFont().bold());
}

TEST_F(SignonConfigurationTest, OkWritesTheChoicesAndAppliesThemToTheOpenWindow) {
    QWidget window;
    window.resize(500, 400);
    window.move(10, 20);
    THVNRichEdit intro;
    struct Case {
        int position, size, colour;
        std::string pos, siz;
        QSize applied;
        QColor background;
    };
    // Choice 1 records the window as it stands, top before left and width before height: a window
    // at x 10, y 20 gives "1^20^10". The position is taken from the window, not from the numbers
    // passed to move, in case the platform placed it elsewhere. It is read once and not restored
    // in the loop, so the case that records it comes first. Choices 0 and 2 are stored as a bare
    // digit; size 0 resizes the window to 631 by 467, while 2 leaves it alone.
    const Case cases[] = {
        {1, 1, 1, "1^" + std::to_string(window.y()) + "^" + std::to_string(window.x()), "1^500^400",
         QSize(500, 400), Qt::white},
        {2, 2, 0, "2", "2", QSize(500, 400), QColor(255, 251, 240)},
        {0, 0, 0, "0", "0", QSize(631, 467), QColor(255, 251, 240)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pos + " " + c.siz);
        // An applied size of 0 changes the window, so each case starts again from 500 by 400.
        window.resize(500, 400);
        TSignonConfiguration dialog;
        // The dialog gets plain addresses; window and intro are declared outside the loop and so
        // outlive each dialog.
        dialog.SetSignOnWindow(&window, &intro);
        dialog.rgrWindowPosition->SetItemIndex(c.position);
        dialog.rgrWindowSize->SetItemIndex(c.size);
        dialog.rgrIntroBackClr->SetItemIndex(c.colour);
        QFont font(QStringLiteral("DejaVu Sans Mono"));
        font.setPointSize(12);
        font.setItalic(true);
        dialog.SetIntroFont(font);
        dialog.OKBtn->click();
        EXPECT_EQ(Value("SignonPos"), c.pos);
        EXPECT_EQ(Value("SignonSiz"), c.siz);
        // The stored value is the index of the choice, not a colour; 1 stands for white.
        EXPECT_EQ(Value("IntroBackClr"), std::to_string(c.colour));
        EXPECT_EQ(Value("IntroTextFont"), "DejaVu Sans Mono^12");
        EXPECT_EQ(Value("IntroTextStyle"), "I");
        EXPECT_EQ(window.size(), c.applied);
        EXPECT_EQ(intro.Color(), c.background);
        EXPECT_EQ(intro.font().family().toStdString(), "DejaVu Sans Mono");
    }
}

// A setting that is not a number (or holds no size where one is wanted) is named with its key
// and file, so that the administrator knows what to mend.
TEST_F(SignonConfigurationTest, ASettingThatIsNotANumberIsNamed) {
    struct Case {
        const char* name;
        const char* value;
        const char* conversion;
        const char* ending;
    };
    // The two endings separate a setting that is a number as a whole from one that holds a number
    // as a piece. "Arial" has no "^", so its size piece is empty and is quoted as such.
    const Case cases[] = {
        {"IntroBackClr", "red", "'red' is not a valid integer value", " is not a number."},
        {"IntroTextFont", "Arial^big", "'big' is not a valid integer value",
         " holds \"big\" where a number is wanted."},
        {"IntroTextFont", "Arial", "'' is not a valid integer value",
         " holds \"\" where a number is wanted."},
    };
    for (const Case& c : cases) {
        // Both settings are made good before one is spoilt. Otherwise "red" from the first case
        // would still be stored while the font cases run, and could be the one reported.
        SetValue("IntroBackClr", "0");
        SetValue("IntroTextFont", "Courier New^8");
        SetValue(c.name, c.value);
        TSignonConfiguration dialog;
        try {
            dialog.LoadSignOnSettings();
            ADD_FAILURE() << c.value << " was read";
        } catch (const ESettingError& e) {
            // The exception carries two texts: what() has only the conversion failure, and
            // SettingLine() adds the setting, its key and the file.
            EXPECT_STREQ(e.what(), c.conversion);
            EXPECT_EQ(e.SettingLine(),
                      std::string("The setting \"") + c.name + "\"=\"" + c.value +
                          "\" in [HKEY_LOCAL_MACHINE\\Software\\Orvek\\Signon] of the file " +
                          dir.File("HKEY_LOCAL_MACHINE.reg") + c.ending);
        }
    }
}

TEST_F(SignonConfigurationTest, DefaultsAskFirstAndCancelWritesNothing) {
    // The first piece selects choice 2. The further pieces serve as a marker: storing that choice
    // writes a bare "2", so finding "2^5^6" intact at the end shows that nothing was stored.
    SetValue("SignonPos", "2^5^6");
    SetValue("IntroBackClr", "1");
    SetValue("IntroTextFont", "Arial^14");
    // Neither round writes, so the second one loads the same stored values as the first.
    for (const ui::Answer answer : {ui::Answer::No, ui::Answer::Yes}) {
        TSignonConfiguration dialog;
        dialog.LoadSignOnSettings();
        // Has to be queued before the click, because the question is asked and answered while the
        // click is being handled.
        ui::QueueAnswer(answer);
        dialog.btnDefaults->click();
        const bool reset = answer == ui::Answer::Yes;
        EXPECT_EQ(dialog.rgrWindowPosition->ItemIndex(), reset ? 0 : 2);
        EXPECT_EQ(dialog.rgrIntroBackClr->ItemIndex(), reset ? 0 : 1);
        EXPECT_EQ(dialog.IntroFont().family().toStdString(), reset ? "Courier New" : "Arial");
        EXPECT_EQ(dialog.IntroFont().pointSize(), reset ? 8 : 14);
        // Bold either way: this test stores no style letters, and the defaults are bold as well.
        EXPECT_EQ(dialog.IntroFont().bold(), true);
        dialog.CancelBtn->click();
    }
    // Stops the test here if the count is wrong, as the lines below index into the list.
    ASSERT_EQ(ui::ShownMessageBoxes().size(), 2u);
    EXPECT_EQ(ui::ShownMessageBoxes()[0].text,
              "Are you sure you want to reset all settings to their defaults?");
    EXPECT_EQ(ui::ShownMessageBoxes()[0].icon, ui::Icon::Warning);
    EXPECT_EQ(ui::ShownMessageBoxes()[0].buttons, ui::Buttons::YesNo);
    EXPECT_EQ(Value("SignonPos"), "2^5^6");
    EXPECT_EQ(Value("IntroBackClr"), "1");
    EXPECT_EQ(Value("IntroTextFont"), "Arial^14");
}

TEST_F(SignonConfigurationTest, HelpOpensTopicsTwoAndFourOfTheBrokersHelpFile) {
    SetBrokerValue("BrokerDr", dir.Path());
    ui::SetHelpFile("app.hlp");
    // Set up before exec(), which blocks until the dialog closes. The action runs inside that
    // loop, and its click on Cancel is what lets exec() return.
    const test::ModalPoll poll =
        test::WhenModal<TSignonConfiguration>([](TSignonConfiguration& dialog) {
            dialog.HelpBtn->click();
            // The focus is put on Defaults before F1 is pressed; this second request is the one
            // expected to carry context 4.
            dialog.btnDefaults->setFocus();
            QTest::keyClick(&dialog, Qt::Key_F1);
            dialog.CancelBtn->click();
        });
    TSignonConfiguration dialog;
    dialog.exec();
    EXPECT_TRUE(poll.Acted());
    ASSERT_EQ(ui::HelpRequests().size(), 2u);
    EXPECT_EQ(ui::HelpRequests()[0].file, ui::BrokerHelpFile(dir.Path()));
    EXPECT_EQ(ui::HelpRequests()[0].context, 2);
    EXPECT_EQ(ui::HelpRequests()[1].context, 4);
    // The application's own help file is still the current one after both requests.
    EXPECT_EQ(ui::HelpFile(), "app.hlp");
    // The fixture's constructor does not reset the help file, so it is put back here for the tests
    // that follow.
    ui::SetHelpFile("");
}

TEST_F(SignonConfigurationTest, ChangeFontReplacesTheIntroFontOnlyWhenConfirmed) {
    for (const bool confirm : {false, true}) {
        TSignonConfiguration dialog;
        dialog.LoadSignOnSettings();
        // Zero is no size the chooser would offer, so a chooser that never opened also fails the
        // check on 8.
        int offered = 0;
        const test::ModalPoll poll = test::WhenModal<QFontDialog>([&](QFontDialog& fonts) {
            EXPECT_EQ(fonts.objectName().toStdString(), "FontDialog1");
            offered = fonts.currentFont().pointSize();
            QFont chosen(QStringLiteral("DejaVu Serif"));
            chosen.setPointSize(11);
            // The new font is selected in both rounds, so accepting or rejecting is the only
            // difference between them.
            fonts.setCurrentFont(chosen);
            if (confirm)
                fonts.accept();
            else
                fonts.reject();
        });
        dialog.btnChangeFont->click();
        EXPECT_TRUE(poll.Acted());
        EXPECT_EQ(offered, 8); // opens on the current intro font (or the nearest face there is)
        // The confirmed font is never stored, and each round loads into a new dialog, so 8 is the
        // starting size both times.
        EXPECT_EQ(dialog.IntroFont().pointSize(), confirm ? 11 : 8);
    }
}

TEST_F(SignonConfigurationTest, ABackgroundThatIsNotANumberIsAConversionError) {
    SetValue("IntroBackClr", "cream");
    TSignonConfiguration dialog;
    // The same kind of bad value raises ESettingError in the test above. EXPECT_THROW also accepts
    // derived classes, so this makes sure that code catching EConvertError still sees the failure.
    EXPECT_THROW(dialog.LoadSignOnSettings(), EConvertError);
}

} // namespace
} // namespace orvek
