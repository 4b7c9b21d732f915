// The start-up sequence on real files in a temporary drive C:.

#include "app/FileCopyAnimation.h"
#include "app/MainForm.h"
#include "app/SampleInvoice.h"
#include "app/UploadHistory.h"
#include "platform/Ui.h"
#include "platform/qt/AfterFirstPaint.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/Unprivileged.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace orvek;
using namespace orvek::app;
using orvek::test::Lines;
using orvek::test::TempDrive;

namespace {

// The tests compare the whole memo with these lists, line for line. The blank line in the text is
// one space, so an empty string in its place would not match.
const QStringList kNotFound = Lines({"Unable to find an invoice file.", " ",
                                     "Select the find invoice option under the file menu to search",
                                     "other drives for the missing file."});
// Begins with the same line as kPassed, since the find is reported before the result of the check.
// A memo equal to kPassed therefore means that no complaint followed. It does not prove a pass:
// the unreadable file further down leaves the same memo.
const QStringList kFailed =
    Lines({"THE INVOICE FILE IS ON THE COMPUTER", "THE INVOICE FILE HAS FAILED THE SECURITY CHECK",
           " ", "THE INVOICE FILE HAS NOW BEEN DELETED.", "PLEASE DOWNLOAD THE ORDER AGAIN."});
const QStringList kPassed = Lines({"THE INVOICE FILE IS ON THE COMPUTER"});

// A copy of what one start-up left behind, taken while the form still exists, because StartWith
// destroys the form when it returns.
struct Outcome {
    QStringList lines;
    // Read from the enabled state of the upload item, not from a call of the upload procedure.
    // NoUpload leaves no trace of being called, so the item is the sign that the file passed.
    bool uploadInvoked;
    bool fileStays;
    int checkFailed;
    bool findInvoiceEnabled;
};

// The check alone: a file that passes is handed to an upload that does nothing.
struct NoUpload {
    // The procedure is set on the class, not on a form, because the check and the upload run
    // inside the form's constructor. Setting it after that would be too late.
    NoUpload() {
        TForm1::SetUploadProcedure([](TForm1&) {});
    }
    // The setting outlives any form, so it is taken back here. Otherwise forms made by later tests
    // would get the upload that does nothing.
    ~NoUpload() { TForm1::SetUploadProcedure(nullptr); }
};

// Constructing the form is the whole start-up, so the file has to be in the drive before it. The
// fields are then read in the order of Outcome, with the file looked for after the check had its
// chance to delete it.
Outcome StartWith(const TempDrive& drive, const std::string& name, const std::string& content) {
    drive.Put(name, content);
    ui::ClearShownMessageBoxes();
    // Declared before the form, so it is in place when the constructor runs the check and, locals
    // being destroyed in reverse order, still there when the form goes.
    const NoUpload noUpload;
    TForm1 form;
    return {form.MemoLines(), TForm1::ItemEnabled(form.uploadItem), drive.Has(name),
            form.CheckFailed, TForm1::ItemEnabled(form.findInvoiceItem)};
}

} // namespace

TEST(StartUp, NoInvoiceOpensTheWindowWithTheSearchOffered) {
    TempDrive drive;
    drive.Put("readme.txt", "x");
    // A folder with a dollar sign and the extension of an invoice. The expected memo shows that it
    // does not count as an invoice file.
    std::filesystem::create_directory(drive.Dir().File("dir$x.DAT"));
    TForm1 form;
    EXPECT_EQ(form.MemoLines(), kNotFound);
    EXPECT_TRUE(TForm1::ItemEnabled(form.findInvoiceItem));
    EXPECT_FALSE(TForm1::ItemEnabled(form.uploadItem));
    // Finding nothing also sets the flag to 1, so CheckFailed alone does not tell a missing file
    // from a refused one.
    EXPECT_EQ(form.CheckFailed, 1);
    EXPECT_EQ(form.InvoicePath, "");
}

TEST(StartUp, AFirstStartWritesItsSettingsOnceTheWindowHasPainted) {
    TempDrive drive;
    // Both variables are set for each test by the listener in TestIsolation.cpp, which points them
    // into a new temporary folder. That is why neither file exists yet and why the result of
    // getenv can go straight into a string.
    const std::string user = std::getenv("ORVEK_HKCU");
    const std::string machine = std::getenv("ORVEK_HKLM");
    const auto written = [&] {
        return std::filesystem::exists(user) && std::filesystem::exists(machine);
    };
    TForm1 form;
    // Looked at between construction and show(), with no events processed in between, so a write
    // made by the constructor itself would be caught here.
    EXPECT_FALSE(std::filesystem::exists(user)) << "written before the window was up";
    EXPECT_FALSE(std::filesystem::exists(machine)) << "written before the window was up";
    form.show();
    // show() does not wait for the paint, so events are processed until both files exist. The five
    // seconds are a limit for failure; a good run leaves the loop as soon as the second file
    // appears.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!written() && std::chrono::steady_clock::now() < deadline)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(written()) << "the window painted, nothing finished the writes";
    std::ifstream in(user, std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function instead of reading the file.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"ArchiveDays\"=\"90\""), std::string::npos);
}

// What waits for the first paint runs once that paint is done, the newest first as always, each
// once; what ended before it never runs, and a window's later paints run nothing more.
TEST(StartUp, WhatWaitsForTheFirstPaintRunsOnceAfterIt) {
    std::vector<std::string> ran;
    // Waits for a number of entries or for two seconds. Running out of time is not reported here;
    // it shows in the comparison that follows, as a list that is too short.
    const auto runUntil = [&ran](std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (ran.size() < count && std::chrono::steady_clock::now() < deadline)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    auto first = std::make_unique<ui::AfterFirstPaint>([&ran] { ran.push_back("first"); });
    auto ended = std::make_unique<ui::AfterFirstPaint>([&ran] { ran.push_back("ended"); });
    auto last = std::make_unique<ui::AfterFirstPaint>([&ran] { ran.push_back("last"); });
    // Destroys the middle one of the three before any paint. With the newest run first, the order
    // left to expect is last, then first.
    ended.reset();
    QApplication::processEvents();
    EXPECT_TRUE(ran.empty()) << "ran before any window painted";
    QWidget window;
    window.resize(50, 50);
    window.show();
    runUntil(2);
    EXPECT_EQ(ran, (std::vector<std::string>{"last", "first"}));
    // Registered when the window has already painted once. It runs on the paint that update() asks
    // for, so what counts is the next paint after registration, not the first in the life of the
    // window.
    const auto late = std::make_unique<ui::AfterFirstPaint>([&ran] { ran.push_back("late"); });
    window.update();
    runUntil(3);
    // One more paint with nothing left waiting. There is no count to wait for when nothing should
    // happen, so a fixed number of event rounds takes the place of runUntil.
    window.update();
    for (int i = 0; i < 5; ++i) // a fourth would be one of them again
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(ran, (std::vector<std::string>{"last", "first", "late"}));
}

TEST(StartUp, ADriveMapWithoutAUsableDriveCStillOffersTheSearch) {
    // A plain folder instead of a TempDrive, because each case sets its own drive map over the
    // subfolders c and d.
    orvek::test::TempDir dir;
    dir.Write("c/readme.txt", "x");
    dir.Write("d/readme.txt", "x");
    const std::string c = dir.File("c");
    const std::string d = dir.File("d");
    struct Case {
        const char* what;
        std::string drives;
        std::string warnings; // standard error, once for the whole start-up
        std::string letters;  // the drives offered by the search
        std::string searchOpens;
    };
    // In the second case C: is still offered, as the letters CD show, but the search opens at D:,
    // whose folder exists. The third map has eight entries between semicolons: five are warned
    // about in the order they stand, the empty one between the two semicolons is passed over
    // without a word, and C and D remain.
    const Case cases[] = {
        {"no drive C:", "D=" + d, "", "D", "D:\\"},
        {"C: mapped to a folder that does not exist", "C=" + dir.File("gone") + ";D=" + d, "", "CD",
         "D:\\"},
        {"malformed entries", "C=" + c + ";" + d + ";1=/x;DD=/y;E=;F=relative;;D=" + d,
         "warning: ORVEK_DRIVES: the entry \"" + d +
             "\" is left out: it has no \"=\".\n"
             "warning: ORVEK_DRIVES: the entry \"1=/x\" is left out: \"1\" is not a drive letter "
             "from A to Z.\n"
             "warning: ORVEK_DRIVES: the entry \"DD=/y\" is left out: \"DD\" is not a drive letter "
             "from A to Z.\n"
             "warning: ORVEK_DRIVES: the entry \"E=\" is left out: its folder is empty.\n"
             "warning: ORVEK_DRIVES: the entry \"F=relative\" is left out: its folder "
             "\"relative\" is not an absolute path.\n",
         "CD", "C:\\"},
    };
    for (const Case& k : cases) {
        orvek::test::ScopedEnv env("ORVEK_DRIVES", k.drives);
        ui::ClearShownMessageBoxes();
        for (int box = 0; box < 2; ++box) // a box is a failure, not a wait
            ui::QueueAnswer(ui::Answer::Ok);
        // Capturing starts before the form is made and is read after the inner block has destroyed
        // it. The text therefore covers start-up and search together, and a warning repeated when
        // the search opens would fail the comparison.
        testing::internal::CaptureStderr();
        {
            TForm1 form;
            EXPECT_EQ(form.MemoLines(), kNotFound) << k.what;
            EXPECT_TRUE(TForm1::ItemEnabled(form.findInvoiceItem)) << k.what;
            EXPECT_FALSE(TForm1::ItemEnabled(form.uploadItem)) << k.what;
            EXPECT_TRUE(ui::ShownMessageBoxes().empty()) << k.what;
            form.findInvoiceItem->trigger();
            std::string letters;
            // The first character of an item is its drive letter, so two items beginning with C
            // and D give the string CD. This checks the order of the drives as well as their
            // number.
            for (int i = 0; i < form.driveList->count(); ++i)
                letters += form.driveList->itemText(i).at(0).toLatin1();
            EXPECT_EQ(letters, k.letters) << k.what;
            EXPECT_EQ(form.SearchFolder(), k.searchOpens) << k.what;
            EXPECT_TRUE(ui::ShownMessageBoxes().empty()) << k.what;
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), k.warnings) << k.what;
        // No box is expected, so the two answers queued above should still be there. Left in the
        // queue, they would add up from case to case.
        ui::ClearQueuedAnswers();
    }
}

TEST(StartUp, OutcomesOfTheCheck) {
    const std::string sample = SampleInvoiceText();
    struct Case {
        const char* name;
        std::string content;
        QStringList lines;
        bool upload;
        bool stays;
    };
    // The last two columns go together in three ways. True and true is a pass; false and false is
    // a failed comparison, after which the file is deleted; false and true is an ID of the wrong
    // length, which is reported but leaves the file in place. The same sample passes under 349AV
    // and fails under 349FV, so the letters after the digits matter too.
    const Case cases[] = {
        {"20041234567891$RTQ349AV.DAT", sample, kPassed, true, true},
        {"20041234567891$RTQ349AV.dat", sample, kPassed, true, true}, // the extension in any case
        {"20041234567891$RTQdAV.DAT", "0123456789", kPassed, true, true}, // hex digits in any case
        {"20041234567891$RTQ349FV.DAT", sample, kFailed, false,
         false}, // the sample commands' names
        {"20041234567891$RTQ145FV.DAT", sample, kFailed, false, false},
        {"20041234567891$rtq349av.DAT", sample, kFailed, false,
         false}, // markers must be capitals at start-up
        {"20041234567891$RTQ0349AV.DAT", sample, kFailed, false, false}, // no leading zeros
        {"20041234567891$349AV.DAT", sample, kFailed, false, false},     // no marker: empty value
        {"20041234567891$RTQ0AV.DAT", "", kPassed, true, true},          // the empty file
        {"2004123456789$RTQ349AV.DAT", sample,
         Lines({"THE INVOICE FILE IS ON THE COMPUTER", "PO ID# not valid length of 14. (13)"}),
         false, true},
        {"2004123456789$RTQ1FV.DAT", sample, // a wrong length is never compared, nor deleted
         Lines({"THE INVOICE FILE IS ON THE COMPUTER", "PO ID# not valid length of 14. (13)"}),
         false, true},
        // The length counts characters: the UTF-8 name's "é" is one of the 14.
        {"2004123456789\xC3\xA9$RTQ349AV.DAT", sample, kPassed, true, true},
        {"2004123456789\xC3\xA9$RTQ349FV.DAT", sample, kFailed, false, false},
    };
    for (const Case& c : cases) {
        // A new drive for each case. Start-up looks at one file, so a file kept from an earlier
        // case could be taken in place of the one under test.
        TempDrive drive;
        const Outcome o = StartWith(drive, c.name, c.content);
        EXPECT_EQ(o.lines, c.lines) << c.name;
        EXPECT_EQ(o.uploadInvoked, c.upload) << c.name;
        EXPECT_EQ(o.fileStays, c.stays) << c.name;
        // The flag follows the upload column, not the stays column: a wrong length sets it to 1
        // although the file is kept.
        EXPECT_EQ(o.checkFailed, c.upload ? 0 : 1) << c.name;
        // Finding a file is enough to withhold the search, whether the file passes or not.
        EXPECT_FALSE(o.findInvoiceEnabled) << c.name;
    }
}

// A name without a Windows form could name another file: "x\\2...DAT" would be read as the file
// "2...DAT" in the folder "x". Such names are not looked at, whatever they hold.
TEST(StartUp, NamesWithoutAWindowsFormAreLeftAlone) {
    const std::string sample = SampleInvoiceText();
    // Each name has 14 characters before the dollar sign, or 14 bytes in the last one, and an
    // ending that fails the check above, so a file that was looked at would be deleted. The second
    // name is split into two literals because its d would otherwise be read as a further digit of
    // the hex escape. In the third, the byte E9 stands alone and is not valid UTF-8.
    for (const char* name : {"x\\234567890123$RTQ349FV.DAT",
                             "\xC5\x81\xC3\xB3"
                             "d34567890123$RTQ349FV.DAT",
                             "2004123456789\xE9$RTQ349FV.DAT"}) {
        SCOPED_TRACE(name);
        TempDrive drive;
        std::filesystem::create_directory(drive.Dir().File("x"));
        drive.Put("x/234567890123$RTQ349FV.DAT", sample);
        const Outcome o = StartWith(drive, name, sample);
        EXPECT_EQ(o.lines, kNotFound);
        EXPECT_TRUE(o.fileStays);
        EXPECT_TRUE(drive.Has("x/234567890123$RTQ349FV.DAT"));
    }
}

TEST(StartUp, APassingFileRunsTheUploadOnceInsideTheWindowsCreation) {
    TempDrive drive;
    drive.Put("20041234567891$RTQ349AV.DAT", SampleInvoiceText());
    int runs = 0;
    std::string pathSeen;
    // The procedure holds references to runs and pathSeen, so it has to be taken back at the end
    // of the test, before these locals are gone.
    TForm1::SetUploadProcedure([&](TForm1& form) {
        ++runs;
        pathSeen = form.InvoicePath;
        EXPECT_FALSE(form.isVisible()); // the window is not shown before the upload
    });
    {
        TForm1 form;
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(pathSeen, "C:\\20041234567891$RTQ349AV.DAT");
        EXPECT_TRUE(TForm1::ItemEnabled(form.uploadItem));
        EXPECT_FALSE(form.uploadItem->isVisible());
        // Ctrl+U belongs to the FILE title: the item is never reached by a key.
        EXPECT_FALSE(form.DispatchShortcut(QKeySequence(Qt::CTRL | Qt::Key_U)));
        // Still the single run from the constructor: the shortcut was refused, and it did not
        // start an upload either.
        EXPECT_EQ(runs, 1);
    }
    TForm1::SetUploadProcedure(nullptr);
}

// With a file that passes, Connect To is the first window: the rest of the main window is made
// once the dialog has painted, while it is still up, and the attempt's first stage is in the
// history by then. Cancelled, that row ends refused at the server choice, and the window is as
// it always was.
TEST(StartUp, APassingFileShowsConnectToBeforeTheRestOfTheWindowIsMade) {
    TempDrive drive;
    drive.Put("20041234567891$RTQ349AV.DAT", SampleInvoiceText());
    // Finds the form by object name among the top-level windows. The variable below cannot be used
    // while the dialog is up, because its constructor has not returned yet.
    const auto mainWindow = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("Form1"))
                return w;
        return static_cast<QWidget*>(nullptr);
    };
    // The memo stands for the rest of the window: the form can exist without it, and then this
    // says false.
    const auto made = [&mainWindow] {
        QWidget* form = mainWindow();
        return form != nullptr && form->findChild<QWidget*>(QStringLiteral("Memo1")) != nullptr;
    };
    // What the main window holds when the dialog shows.
    struct AtShow final : QObject {
        std::function<bool()> made;
        std::optional<bool> madeThen;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Show && !madeThen &&
                watched->objectName() == QLatin1String("rpcConfig"))
                madeThen = made();
            // False lets the event go on to its receiver, so watching changes nothing.
            return false;
        }
    } atShow;
    atShow.made = made;
    qApp->installEventFilter(&atShow);
    bool madeWhileUp = false;
    std::vector<UploadAttempt> rowsWhileUp;
    // Has to be arranged before the form is made, since the constructor stays inside the dialog
    // until this callback presses Cancel. Results are stored here and compared after the
    // constructor has returned.
    const auto poll = test::WhenModalWidget(
        [](QWidget* w) { return w->objectName() == QLatin1String("rpcConfig"); },
        [&](QWidget* dialog) {
            // Lets the events that build the rest of the window run while the dialog is still
            // open, for one second at most.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (!made() && std::chrono::steady_clock::now() < until)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            madeWhileUp = made();
            // A second, read-only view of the history at its default path, because the form's own
            // history cannot be reached through the variable yet.
            const UploadHistory reader(UploadHistory::DefaultPath(), nullptr,
                                       UploadHistory::Mode::ReadOnly);
            rowsWhileUp = reader.Rows();
            dialog->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
        },
        5000, true);
    TForm1 form;
    qApp->removeEventFilter(&atShow);

    EXPECT_TRUE(poll.Acted());
    // An optional holding false means that the dialog was shown and the memo was missing. An empty
    // optional would mean that no Show was seen, and does not compare equal.
    EXPECT_EQ(atShow.madeThen, std::optional<bool>(false));
    EXPECT_TRUE(madeWhileUp);
    ASSERT_EQ(rowsWhileUp.size(), 1u);
    EXPECT_EQ(rowsWhileUp[0].outcome, outcome::kStarted);
    EXPECT_EQ(rowsWhileUp[0].step, "");
    const auto rows = form.History()->Rows();
    ASSERT_EQ(rows.size(), 1u);
    // The same id before and after the cancel: the attempt's row was brought up to date, not
    // closed by adding a second one.
    EXPECT_EQ(rows[0].id, rowsWhileUp[0].id);
    EXPECT_EQ(rows[0].outcome, outcome::kRefused);
    EXPECT_EQ(rows[0].step, "server choice");
    EXPECT_EQ(form.MemoLines(),
              Lines({"No server was chosen. Nothing uploaded; the file has been kept."}));
    // isHidden() and not isVisible(), because the form itself has not been shown: isVisible()
    // would be false for each of its controls and prove nothing.
    EXPECT_FALSE(form.messages->isHidden());
    for (QWidget* hidden :
         std::initializer_list<QWidget*>{form.invoiceLines, form.copyAnimation, form.uploadStatus,
                                         form.cancelButton, form.searchPrompt, form.folderList,
                                         form.driveList, form.fileList, form.socketErrorList})
        EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();
    EXPECT_TRUE(TForm1::ItemEnabled(form.uploadItem));
    EXPECT_FALSE(TForm1::ItemEnabled(form.findInvoiceItem));
    EXPECT_TRUE(drive.Has("20041234567891$RTQ349AV.DAT"));
}

TEST(StartUp, OnlyTheFirstFileByNameWithoutRegardToCaseIsLookedAt) {
    TempDrive drive;
    drive.Put("b0041234567891$RTQ349AV.DAT", SampleInvoiceText()); // would pass
    // Put second but first by name, so the order of creation does not decide. Its failure does not
    // move the check on to the other file, which would have passed.
    drive.Put("A0041234567891$RTQ1FV.DAT", SampleInvoiceText());   // listed first: fails
    TForm1 form;
    EXPECT_EQ(form.MemoLines(), kFailed);
    EXPECT_FALSE(drive.Has("A0041234567891$RTQ1FV.DAT"));
    EXPECT_TRUE(drive.Has("b0041234567891$RTQ349AV.DAT"));
    EXPECT_FALSE(TForm1::ItemEnabled(form.uploadItem));
}

TEST(StartUp, SearchFlavourUpperCasesBeforeCutting) {
    TempDrive drive;
    const NoUpload noUpload;
    drive.Put("20041234567891$rtq349av.DAT", SampleInvoiceText());
    TForm1 form; // start-up deletes it ...
    EXPECT_FALSE(drive.Has("20041234567891$rtq349av.DAT"));
    drive.Put("20041234567891$rtq349av.DAT", SampleInvoiceText());
    // Start-up left its failure text in the memo and 1 in the flag. Both are cleared by hand so
    // that the values compared below come from the search check alone.
    form.messages->clear();
    form.CheckFailed = 0;
    CheckInvoiceFile(form, CheckFlavour::Search, "C:\\"); // ... the search passes it
    EXPECT_EQ(form.MemoLines(), kPassed);
    EXPECT_TRUE(TForm1::ItemEnabled(form.uploadItem));
    EXPECT_EQ(form.CheckFailed, 0);
}

TEST(StartUp, SearchFlavourNotFoundShowsCancel) {
    TempDrive drive;
    TForm1 form;
    EXPECT_TRUE(form.cancelButton->icon().isNull()); // not loaded for a start that hides it
    form.messages->clear();
    // The folder passed in appears in the message, which is how this text differs from the one at
    // start-up.
    CheckInvoiceFile(form, CheckFlavour::Search, "C:\\");
    EXPECT_EQ(form.MemoLines(),
              Lines({"Unable to find an invoice file.", " ",
                     "Please check to ensure file was downloaded to the \"C:\\\" drive.",
                     "Or, select the find invoice option under the file menu to search",
                     "other drives for the missing file."}));
    EXPECT_FALSE(form.cancelButton->isHidden());
    EXPECT_FALSE(form.cancelButton->icon().isNull()); // shown with its icon
}

TEST(StartUp, AFileOf2GiBOrMoreFailsAndStays) {
    TempDrive drive;
    const std::string name =
        "20041234567891$RTQ80000000AV.DAT"; // the value a wrapped length could give
    const std::string path = drive.Put(name, "");
    // 2147483648 is 2 to the power of 31, one more than a signed 32-bit integer can hold, and
    // 80000000 in hexadecimal, the value in the file's name.
    ASSERT_EQ(truncate(path.c_str(), 2147483648LL), 0); // sparse: takes no space
    TForm1 form;
    // Must hold before the second line is indexed below, so the test stops here if it does not.
    ASSERT_EQ(form.MemoLines().size(), 2);
    EXPECT_EQ(
        form.MemoLines()[1],
        "THE INVOICE FILE IS TOO LARGE TO BE CHECKED (2147483648 BYTES). IT HAS NOT BEEN DELETED.");
    EXPECT_TRUE(drive.Has(name));
    EXPECT_EQ(form.CheckFailed, 1);
    EXPECT_FALSE(TForm1::ItemEnabled(form.uploadItem));
}

// Runs in a child as an unprivileged user, where permissions hold.
ORVEK_CHILD_TEST(StartUpChild, UnreadableAndUndeletable) {
    // Set by the parent test, PermissionsHoldForAnUnprivilegedUser, which also prepares the two
    // folders and their modes.
    const std::string base = std::getenv("ORVEK_TEST_FOLDER");
    {
        // Found but cannot be opened: the error is reported, the window still opens, nothing goes.
        orvek::test::ScopedEnv env("ORVEK_DRIVES", "C=" + base + "/unreadable");
        ui::ClearShownMessageBoxes();
        ui::QueueAnswer(ui::Answer::Ok);
        TForm1 form;
        // The find is reported before the file is opened, so the memo looks like a pass. The box
        // and the disabled upload item tell the difference.
        EXPECT_EQ(form.MemoLines(), kPassed);
        ASSERT_EQ(ui::ShownMessageBoxes().size(), 1u);
        EXPECT_EQ(ui::ShownMessageBoxes()[0].text,
                  "Cannot open file \"C:\\20041234567891$RTQ349AV.DAT\". Permission denied");
        EXPECT_EQ(ui::ShownMessageBoxes()[0].caption, "KESTRANE UPLOAD");
        EXPECT_FALSE(TForm1::ItemEnabled(form.uploadItem));
    }
    {
        // A failed deletion is said as such.
        orvek::test::ScopedEnv env("ORVEK_DRIVES", "C=" + base + "/locked");
        TForm1 form;
        EXPECT_EQ(form.MemoLines(),
                  Lines({"THE INVOICE FILE IS ON THE COMPUTER",
                         "THE INVOICE FILE HAS FAILED THE SECURITY CHECK", " ",
                         "THE INVOICE FILE COULD NOT BE DELETED: Permission denied.",
                         "PLEASE DOWNLOAD THE ORDER AGAIN."}));
        EXPECT_EQ(form.CheckFailed, 1);
    }
}

TEST(StartUp, PermissionsHoldForAnUnprivilegedUser) {
    orvek::test::TempDir dir;
    dir.Write("unreadable/20041234567891$RTQ349AV.DAT", SampleInvoiceText());
    dir.Write("locked/20041234567891$RTQ1FV.DAT", SampleInvoiceText());
    // The child runs as another user and must be able to pass through the temporary folder to
    // reach the two below it.
    chmod(dir.Path().c_str(), 0755);
    chmod(dir.File("unreadable").c_str(), 0755);
    // With mode 0 in a readable folder, the file can be listed but not opened.
    chmod(dir.File("unreadable/20041234567891$RTQ349AV.DAT").c_str(), 0);
    // Deleting a file needs write permission on its folder, not on the file. The file itself stays
    // readable, so its check can run and fail before the deletion is refused.
    chmod(dir.File("locked").c_str(), 0555);
    chmod(dir.File("locked/20041234567891$RTQ1FV.DAT").c_str(), 0444);
    orvek::test::ScopedEnv env("ORVEK_TEST_FOLDER", dir.Path());
    // The name has to match the child test above exactly. The child's own expectations come back
    // as the exit status, 0 meaning that they held.
    EXPECT_EQ(orvek::test::RunTestUnprivileged("StartUpChild.UnreadableAndUndeletable"), 0);
    EXPECT_TRUE(orvek::test::FileExists(dir.File("locked/20041234567891$RTQ1FV.DAT")));
    EXPECT_TRUE(orvek::test::FileExists(dir.File("unreadable/20041234567891$RTQ349AV.DAT")));
}
