// The about box: caption, version lines with and without the version resource, date, checksum,
// layout, and what it shows when the executable cannot be opened or read.

#include "app/AboutBox.h"
#include "app/AboutVersion.h"
#include "app/MainForm.h"
#include "platform/Ui.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>

// The resource is registered by the program's start-up code; these take it away and put it
// back, as for a program built without one.
static void DropVersionResource() {
    // The macro declares the resource's clean-up function in the scope around it, so this helper
    // stands outside any namespace; within one, the name would not be found.
    Q_CLEANUP_RESOURCE(orvek_version);
}
static void PutBackVersionResource() {
    Q_INIT_RESOURCE(orvek_version);
}

using namespace orvek;
using namespace orvek::app;
using orvek::test::TempDir;

namespace {

// A file standing in for the executable: "123456789", last written at a known local time.
class FakeExecutable {
public:
    explicit FakeExecutable(const std::string& name,
                            const QDateTime& written = QDateTime(QDate(2004, 3, 5), QTime(14, 7)))
        : path_(dir_.Write(name, "123456789")) {
        QFile file(QString::fromStdString(path_));
        // ReadWrite keeps the nine bytes, where WriteOnly alone would empty the file and change
        // the checksum; setFileTime needs the file open.
        file.open(QIODevice::ReadWrite);
        file.setFileTime(written, QFileDevice::FileModificationTime);
    }
    const std::string& Path() const { return path_; }
    const TempDir& Dir() const { return dir_; }

private:
    // Declared before path_, because members are built in this order and path_ is initialised by
    // writing into the folder.
    TempDir dir_;
    std::string path_;
};

class AboutBox : public ::testing::Test {
protected:
    // The expected dates hold an English month name, so the default locale is fixed instead of
    // taken from the machine. The record of shown boxes is emptied so that counts start at zero.
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        ui::ClearShownMessageBoxes();
    }
    void TearDown() override {
        QLocale::setDefault(QLocale::system());
        ui::ClearQueuedAnswers();
    }
};

} // namespace

TEST(AboutCaption, CutsOnlyARealExtension) {
    struct Case {
        const char* executable;
        const char* caption;
    };
    // Both separators end the folder part. Only the last dot counts, so archive.tar.gz loses .gz
    // and keeps .tar. A dot with nothing after it, or with nothing before it in the file name,
    // cuts nothing.
    const Case cases[] = {
        {"C:\\Apps\\UPLOAD.EXE", "About UPLOAD"},
        {"/opt/x/A.EXE", "About A"},
        {"/usr/bin/kestrane-upload", "About kestrane-upload"},
        {"/usr/bin/tool.html", "About tool.html"}, // four letters: not an extension to cut
        {"/tmp/archive.tar.gz", "About archive.tar"},
        {"/tmp/name.", "About name."},
        {"/tmp/.abc", "About .abc"},
        {"A.EXE", "About A"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AboutCaption(c.executable), QString::fromLatin1(c.caption)) << c.executable;
}

TEST(AboutDate, MonthInTheLocalesLanguageAndTwentyFourHours) {
    struct Case {
        QLocale locale;
        QDateTime when;
        const char* text;
    };
    // Only the month's name follows the locale: the German text keeps the order month, day, year,
    // the day has two digits, and five past midnight is 00:05.
    const Case cases[] = {
        {QLocale(QLocale::English), QDateTime(QDate(2004, 3, 5), QTime(14, 7)),
         "March 05, 2004 14:07"},
        {QLocale(QLocale::German), QDateTime(QDate(2004, 3, 5), QTime(14, 7)),
         "M\u00e4rz 05, 2004 14:07"},
        {QLocale(QLocale::English), QDateTime(QDate(2026, 11, 9), QTime(0, 5)),
         "November 09, 2026 00:05"},
        {QLocale(QLocale::French), QDateTime(QDate(2026, 11, 9), QTime(23, 59)),
         "novembre 09, 2026 23:59"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AboutDateText(c.when, c.locale), QString::fromUtf8(c.text));
    // A time given in UTC is shown in local time.
    const QDateTime local(QDate(2004, 3, 5), QTime(14, 7));
    // One hour ahead of UTC, for example, the argument reads 13:07 and the text must still say
    // 14:07.
    EXPECT_EQ(AboutDateText(local.toUTC(), QLocale(QLocale::English)),
              QStringLiteral("March 05, 2004 14:07"));
}

TEST(VersionResource, StringTableOfTheFirstTranslation) {
    // The number has the code page in its high half and the language in its low half, and the key
    // swaps them: 04E4 and 0409 become 040904E4, leading zeros kept.
    EXPECT_EQ(StringTableKey(0x04E40409u), QStringLiteral("040904E4"));
    EXPECT_EQ(StringTableKey(0x04B00407u), QStringLiteral("040704B0"));
    struct Case {
        const char* resource;
        const char* version;
        const char* product;
    };
    // In the first case 04B00407 comes first, so table 040704B0 gives 2.1 and P and the other
    // table is ignored. Without a Translation list no table is chosen, even when one is there.
    // Each text has its own fallback: a table with only ProductName still gives Q.
    const Case cases[] = {
        {R"({"VarFileInfo":{"Translation":["04B00407","04E40409"]},
            "StringFileInfo":{"040704B0":{"FileVersion":"2.1","ProductName":"P"},
                              "040904E4":{"FileVersion":"9","ProductName":"Q"}}})",
         "2.1", "P"},
        {R"({"StringFileInfo":{"040904E4":{"FileVersion":"9","ProductName":"Q"}}})",
         kVersionNotInFile, kProductNotInFile},
        {R"({"VarFileInfo":{"Translation":["04E40409"]},
            "StringFileInfo":{"040904E4":{"ProductName":"Q"}}})",
         kVersionNotInFile, "Q"},
        {R"({"VarFileInfo":{"Translation":["04E40409"]},"StringFileInfo":{}})", kVersionNotInFile,
         kProductNotInFile},
        {"not a resource", kVersionNotInFile, kProductNotInFile},
        {"", kVersionNotInFile, kProductNotInFile},
    };
    for (const Case& c : cases) {
        const VersionStrings s = ParseVersionResource(QByteArray(c.resource));
        EXPECT_EQ(s.version, c.version) << c.resource;
        EXPECT_EQ(s.product, c.product) << c.resource;
    }
}

TEST_F(AboutBox, FilledFromTheFileAndTheEmbeddedVersion) {
    const FakeExecutable exe("A.EXE");
    TfrmOrvekAbout box(exe.Path(), nullptr);
    EXPECT_EQ(box.windowTitle(), "About A");
    EXPECT_EQ(box.lblCRC->text(), "CRC: CBF43926");
    EXPECT_EQ(box.lblVersion->text(), QStringLiteral("Version: " ORVEK_TEST_VERSION));
    EXPECT_EQ(box.lblProductName->text(), "Kestrane Upload");
    EXPECT_EQ(box.lblDate->text(), "March 05, 2004 14:07");
    EXPECT_TRUE(ui::ShownMessageBoxes().empty());
}

TEST_F(AboutBox, WithoutAVersionResourceDateAndChecksumAreStillShown) {
    const FakeExecutable exe("kestrane-upload");
    DropVersionResource();
    ASSERT_EQ(EmbeddedVersionSize(), 0);
    TfrmOrvekAbout box(exe.Path(), nullptr);
    // The constructor has already read the version into the labels, so the resource can return
    // before they are checked, and later tests find it again.
    PutBackVersionResource();
    EXPECT_EQ(box.lblVersion->text(), "Version: Not in File");
    EXPECT_EQ(box.lblProductName->text(), "Not Identified In File");
    EXPECT_EQ(box.lblDate->text(), "March 05, 2004 14:07");
    EXPECT_EQ(box.lblCRC->text(), "CRC: CBF43926");
    EXPECT_EQ(box.windowTitle(), "About kestrane-upload");
    ASSERT_GT(EmbeddedVersionSize(), 0);
}

TEST_F(AboutBox, LayoutAndControls) {
    const FakeExecutable exe("A.EXE");
    TfrmOrvekAbout box(exe.Path(), nullptr);
    EXPECT_EQ(box.objectName(), "frmOrvekAbout");
    EXPECT_EQ(box.size(), QSize(353, 236));
    for (const char* name :
         {"Panel1", "OrvekLogo", "ProgramIcon", "lblProductName", "lblGovStatement", "Memo1",
          "lblVersion", "lblDate", "lblCRC", "OKButton"})
        EXPECT_NE(box.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    // The icon stays empty, so the logo is centred in the panel; the centred labels span it.
    EXPECT_EQ(box.OrvekLogo->geometry(), QRect(92, 8, 153, 73));
    EXPECT_EQ(box.lblProductName->width(), 327);
    EXPECT_EQ(box.lblGovStatement->width(), 327);
    EXPECT_FALSE(box.lblGovStatement->text().isEmpty());
    // Blocks are paragraphs, not wrapped lines, so the count does not depend on the font or the
    // width.
    EXPECT_EQ(box.noticeText->document()->blockCount(), 3);
    EXPECT_TRUE(box.OKButton->isDefault());
    // Centred in the window's width: (353 - 75) / 2 = 139.
    EXPECT_EQ(box.OKButton->geometry(), QRect(139, 204, 75, 25));
}

TEST_F(AboutBox, UnopenableFileIsReportedAndTheBoxStillShownWithItsDesignTexts) {
    TempDir dir;
    const std::string missing = dir.File("gone.exe");
    // The constructor itself shows the report, so the answer has to be queued before the box is
    // made.
    ui::QueueAnswer(ui::Answer::Ok);
    TfrmOrvekAbout box(missing, nullptr);
    ASSERT_EQ(ui::ShownMessageBoxes().size(), 1u);
    EXPECT_NE(ui::ShownMessageBoxes()[0].text.find(missing), std::string::npos);
    EXPECT_EQ(ui::ShownMessageBoxes()[0].caption, ui::ApplicationTitle());
    // The starting texts stay: the caption gets no program name, and neither checksum nor date is
    // replaced.
    EXPECT_EQ(box.windowTitle(), "About");
    EXPECT_EQ(box.lblCRC->text(), "CRC: DDDDDDDD");
    EXPECT_EQ(box.lblDate->text(), "January 30, 2000");

    bool shown = false;
    // Armed before exec, which returns only when the dialog closes; the click on OK is what closes
    // it.
    test::WhenModal([&](QWidget* w) {
        shown = w == &box;
        box.OKButton->click();
    });
    EXPECT_EQ(box.exec(), QDialog::Accepted);
    EXPECT_TRUE(shown);
}

TEST_F(AboutBox, ReadErrorSaysTheChecksumCouldNotBeRead) {
    // A folder opens, and reading it fails.
    TempDir dir;
    TfrmOrvekAbout box(dir.Path(), nullptr);
    EXPECT_EQ(box.lblCRC->text(), QString::fromLatin1(kCrcReadFailed));
    // Unlike a file that cannot be opened, a failed read is told in the label alone.
    EXPECT_TRUE(ui::ShownMessageBoxes().empty());
    EXPECT_EQ(box.lblVersion->text(), QStringLiteral("Version: " ORVEK_TEST_VERSION));
}

TEST_F(AboutBox, AboutItemAndF1ShowTheRunningProgramsBoxAndFreeIt) {
    // Made before the form, so the drive setting is in place when the form is built and outlasts
    // it.
    test::TempDrive drive;
    TForm1 form;
    const QString caption = AboutCaption(QCoreApplication::applicationFilePath().toStdString());
    for (const bool byKey : {false, true}) {
        QString seen;
        QString crc;
        // Armed again in each pass, as the box opens and closes inside the trigger or the
        // shortcut. The texts are copied out because the box is gone afterwards.
        test::WhenModal([&](QWidget* w) {
            seen = w->objectName() + "|" + w->windowTitle();
            if (auto* label = w->findChild<QLabel*>(QStringLiteral("lblCRC")))
                crc = label->text();
            if (auto* ok = w->findChild<QPushButton*>(QStringLiteral("OKButton")))
                ok->click();
        });
        if (byKey)
            EXPECT_TRUE(form.DispatchShortcut(QKeySequence(Qt::Key_F1)));
        else
            form.aboutItem->trigger();
        EXPECT_EQ(seen, "frmOrvekAbout|" + caption) << byKey;
        // The test program's checksum is not known beforehand, so only its form is checked: 5
        // characters of prefix and 8 digits make 13.
        EXPECT_TRUE(crc.startsWith("CRC: ") && crc.size() == 13) << crc.toStdString();
        // The box must be gone as a child of the form; the loop also finds one left without a
        // parent.
        EXPECT_EQ(form.findChild<TfrmOrvekAbout*>(), nullptr);
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_EQ(qobject_cast<TfrmOrvekAbout*>(w), nullptr);
    }
}
