// The history and the archive of real uploads through the main window against the stand-in
// server: the row every way an upload can end, the file kept byte for byte, a second upload of
// the same invoice, sending an archived file again, and a program killed half-way.

#include "app/InvoiceArchive.h"
#include "app/MainForm.h"
#include "app/SampleInvoice.h"
#include "app/UploadHistory.h"
#include "app/UploadHistoryWindow.h"
#include "broker/core/RPCBroker.h"
#include "platform/Ui.h"
#include "tests/app/UploadTestSupport.h"
#include "tests/support/Programs.h"
#include "tests/support/Unprivileged.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableView>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <unistd.h>

using namespace orvek;
using namespace orvek::app;
using testserver::Fault;
namespace fs = std::filesystem;

namespace {

// The 14 digits before the dollar sign are what the rows must give as the purchase order, and the
// 349 in the marker is what they must give as the integrity value. A change to this name has to be
// followed in the expected rows and in the text of the question about a second upload.
constexpr char kName[] = "20041234567891$RTQ349AV.DAT";
constexpr char kSampleCrc[] = "5AFBF0DF"; // the sample invoice's CRC-32, computed elsewhere

// Each test puts an invoice on the drive, drives the window with answers arranged beforehand, and
// then reads the result back from the history, the archive folder and the server's own record of
// calls. A window can be replaced within a test; its successor goes on with the same history as
// long as the data folder stays the same.
class HistoryOfUploads : public test::UploadFormTest {
protected:
    // Relies on Rows() giving the newest row first. With no rows it returns a default attempt, so
    // a test fails on a comparison instead of reading the front of an empty vector.
    UploadAttempt Newest() const {
        const auto rows = form->History()->Rows();
        return rows.empty() ? UploadAttempt{} : rows.front();
    }
    static std::vector<std::string> Sent() {
        std::vector<std::string> files;
        std::error_code ec;
        // With the error code passed in, a folder that does not exist yet gives an empty loop
        // instead of an exception, so this also works before anything has been archived.
        for (const auto& e : fs::directory_iterator(ShelfFolder(Shelf::Sent), ec))
            files.push_back(e.path().string());
        return files;
    }
    std::size_t UploadCallCount() const { return UploadCalls().size(); }
    // Answers the question about a second upload, and keeps what it asked.
    test::ModalPoll AnswerSecondUpload(bool yes) {
        // The poll has to be started before the upload, because the box is answered from inside
        // the upload's own modal loop. The callback writes to the fixture, where the test reads
        // the question afterwards.
        return test::WhenModal<QMessageBox>(
            [this, yes](QMessageBox& box) {
                asked = box.text().toStdString();
                // Compares buttons and not their captions, so a translated caption makes no
                // difference. Another default than No is recorded as "Yes".
                askedDefault = box.defaultButton() == box.button(QMessageBox::No) ? "No" : "Yes";
                box.button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
            },
            std::chrono::milliseconds(5000));
    }
    void UploadAnswering(const std::string& name) {
        // Both answers are arranged before Upload, which returns only when its dialogs have been
        // dealt with: the poll takes the server choice, the queued Ok the message that may follow.
        auto connectTo = AnswerConnectTo(true);
        ui::QueueAnswer(ui::Answer::Ok);
        Upload(name);
        // An upload that ends early uses neither answer. What is left over is withdrawn here, or
        // it would answer a dialog of the next upload.
        connectTo.Cancel();
        ui::ClearQueuedAnswers();
    }
    // Every line goes, the processing call fails.
    void UploadWithTheProcessingCallFailing() {
        // The sample invoice takes three "ZRM UPLOAD" calls: the opening call, one batch with its
        // 24 lines, and the processing call. Letting two pass therefore makes the error queued
        // next hit the third.
        Fault pass2;
        pass2.Times = 2;
        server.InjectFault("ZRM UPLOAD", pass2);
        server.InjectFault("ZRM UPLOAD", Fault::ErrorSegment("Processing is down.").Once());
        drive.Put(kName, SampleInvoiceText());
        UploadAnswering(kName);
    }
    // After an upload that completed: its queued quit must not end the next dialogs.
    static void ForgetTheQuit() {
        // The quit leaves two traces: an event posted to the application object, and the flag
        // behind TerminateRequested. Both have to go, or a later check of the flag would still see
        // the earlier upload.
        QCoreApplication::removePostedEvents(qApp);
        ui::ResetTerminateRequest();
    }
    // Written only when the box appears. If it does not, the text of the previous question stays,
    // so a test has to look at the poll's Acted() as well.
    std::string asked;
    std::string askedDefault;
};

} // namespace

// The cases follow an upload from the checks before any connection to the finished processing.
// Each gets a new window, while history, archive and server carry on, so every case must add
// exactly one row to those already there.
TEST_F(HistoryOfUploads, EveryWayAnUploadEndsIsItsRowAndTheFileIsWhereTheRowSays) {
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<Fault> faults; // "ZRM UPLOAD" answers in order
        // The cases fill the fields by position and spell out all nine, so a field added in the
        // middle has to be added to every case too.
        std::string codes = test::kUploaderCodes;
        bool confirmServer = true;
        const char* outcome;
        const char* step;
        // An empty text is found at position 0 of any detail, so a case that gives "" here accepts
        // whatever the row says.
        const char* detail; // found in the row's detail
        bool archived;      // else still on drive C:
    };
    // Faults are used up in the order they were injected, and one without an error lets its calls
    // through. pass1 covers the opening call, pass2 the opening call and the sample's single
    // batch.
    Fault pass1;
    pass1.Times = 1;
    Fault pass2;
    pass2.Times = 2;
    Fault twice = Fault::ErrorSegment("Batch lost.");
    twice.Times = 2;
    // The zero-byte case gives its length, 12, because a string made from the literal alone would
    // stop at the zero byte after "GS" and hold only 8 bytes, with no zero byte among them.
    const Case cases[] = {
        {"a zero byte",
         std::string("ISA~\r\nGS\0~\r\n", 12),
         {},
         test::kUploaderCodes,
         true,
         outcome::kRefused,
         "",
         "holds a zero byte",
         false},
        {"no server chosen",
         SampleInvoiceText(),
         {},
         test::kUploaderCodes,
         false,
         outcome::kRefused,
         "server choice",
         "No server was chosen",
         false},
        {"sign-on refused",
         SampleInvoiceText(),
         {},
         "NOBODY01;NOBODY02",
         true,
         outcome::kFailed,
         "sign-on",
         "",
         false},
        {"opening call refused",
         SampleInvoiceText(),
         {Fault::Reply("0")},
         test::kUploaderCodes,
         true,
         outcome::kRefused,
         "opening call",
         "the opening call was answered \"0\"",
         false},
        {"a full batch failing twice",
         test::InvoiceOf(1500),
         {pass1, twice},
         test::kUploaderCodes,
         true,
         outcome::kFailed,
         "sending lines",
         "Batch lost.",
         false},
        {"the last batch failing",
         SampleInvoiceText(),
         {pass1, Fault::ErrorSegment("Storage is full.").Once()},
         test::kUploaderCodes,
         true,
         outcome::kFailed,
         "sending lines",
         "Storage is full.",
         false},
        {"the processing call failing",
         SampleInvoiceText(),
         {pass2, Fault::ErrorSegment("Processing is down.").Once()},
         test::kUploaderCodes,
         true,
         outcome::kProcessingFailed,
         "processing",
         "Processing is down.",
         true},
        {"processed",
         SampleInvoiceText(),
         {},
         test::kUploaderCodes,
         true,
         outcome::kProcessed,
         "",
         "",
         true},
    };
    std::size_t rows = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A case can end before it has used all its faults; those left would otherwise hit the
        // calls of the next one.
        server.ClearFaults();
        for (const Fault& f : c.faults)
            server.InjectFault("ZRM UPLOAD", f);
        fs::remove(drive.Dir().File(kName)); // else the new window's start-up would send it
        form = std::make_unique<TForm1>();
        form->RPCBroker1->SetSignOnCodes(c.codes);
        // The file appears only after the window has been built and given its sign-on codes, so
        // the Upload call below is what sends it.
        drive.Put(kName, c.bytes);
        const auto sentBefore = Sent();
        auto connectTo = AnswerConnectTo(c.confirmServer);
        ui::QueueAnswer(ui::Answer::Ok);
        Upload(kName);
        connectTo.Cancel(); // not asked when the file is refused first
        ui::ClearQueuedAnswers();

        const auto all = form->History()->Rows();
        // Stops the test when the row is missing or doubled, since everything below reads the
        // front row as this case's own.
        ASSERT_EQ(all.size(), ++rows);
        const UploadAttempt row = all.front();
        EXPECT_EQ(row.outcome, c.outcome);
        EXPECT_EQ(row.step, c.step);
        EXPECT_NE(row.detail.find(c.detail), std::string::npos) << row.detail;
        EXPECT_EQ(row.invoice, kName);
        EXPECT_EQ(row.purchaseOrder, "20041234567891");
        EXPECT_EQ(row.bytes, static_cast<std::int64_t>(c.bytes.size()));
        EXPECT_FALSE(row.started.empty());
        EXPECT_FALSE(row.ended.empty());
        // The file is in one place or the other. It stays on the drive as long as a line may be
        // missing at the server, and moves to the archive once all lines have gone, even if the
        // processing call then fails.
        EXPECT_EQ(drive.Has(kName), !c.archived);
        if (c.archived) {
            EXPECT_EQ(Sent().size(), sentBefore.size() + 1);
            EXPECT_EQ(test::ReadFile(row.archivePath), c.bytes);
            EXPECT_EQ(fs::path(row.archivePath).parent_path(), ShelfFolder(Shelf::Sent));
        } else {
            EXPECT_EQ(row.archivePath, "");
            EXPECT_EQ(test::ReadFile(drive.Dir().File(kName)), c.bytes);
        }
    }
    // The newest row belongs to the "processed" case because that one is last in the table; a case
    // added after it would break these checks.
    const UploadAttempt done = form->History()->Rows().front();
    EXPECT_EQ(done.integrityValue, "349");
    EXPECT_EQ(done.lines, 24);
    EXPECT_EQ(done.crc32, kSampleCrc);
    EXPECT_EQ(done.host, "127.0.0.1");
    EXPECT_EQ(done.port, server.Port());
    EXPECT_EQ(done.userNumber, "7");
    EXPECT_EQ(done.userName, "UPLOADER,PHARMACY");
    EXPECT_TRUE(ui::TerminateRequested());
}

TEST_F(HistoryOfUploads, AProcessingCallThatFailsSaysWhereTheFileIsKept) {
    UploadWithTheProcessingCallFailing();
    const UploadAttempt row = Newest();
    // The list has a single entry, so this must be the only line in the view. Its path comes from
    // the saved row, which ties what the user reads to what the history holds.
    EXPECT_EQ(form->MemoLines(),
              QStringList{QString::fromStdString(
                  "Every line reached the server, but the server did not confirm that it "
                  "processes the invoice. The file has been kept as " +
                  row.archivePath + "; it can be sent again from FILE, Upload History.")});
    EXPECT_FALSE(form->messages->isHidden());
}

TEST_F(HistoryOfUploads, ASecondUploadOfTheSameInvoiceIsAskedAbout) {
    // The user's data folder has an accented name: the messages view names the archive as the
    // file system does.
    const test::TempDir data;
    const test::ScopedEnv dataHome("XDG_DATA_HOME", data.File("Jürgen"));
    ForgetTheQuit();
    // The window has to be built after the environment has changed, so that its history opens in
    // the accented folder and starts without rows.
    form = std::make_unique<TForm1>();
    form->RPCBroker1->SetSignOnCodes(test::kUploaderCodes);
    drive.Put(kName, SampleInvoiceText());
    UploadAnswering(kName);
    ASSERT_EQ(Newest().outcome, outcome::kProcessed);
    const UploadAttempt first = Newest();

    // No: nothing goes, the copy goes to the archive, the row and the messages view say so.
    for (const bool yes : {false, true}) {
        // No comes first on purpose of the check: its row is "not sent again", which does not
        // count as a transfer, so the question in the Yes round must still name the time of the
        // very first upload.
        SCOPED_TRACE(yes ? "Yes" : "No");
        // The upload before has asked the program to end. Without this the No round could not show
        // that it leaves the program running.
        ForgetTheQuit();
        form = std::make_unique<TForm1>();
        form->RPCBroker1->SetSignOnCodes(test::kUploaderCodes);
        drive.Put(kName, SampleInvoiceText());
        const std::size_t callsBefore = UploadCallCount();
        const std::size_t sessionsBefore = server.Sessions().size();
        const auto poll = AnswerSecondUpload(yes);
        UploadAnswering(kName);
        EXPECT_TRUE(poll.Acted());
        // The start is shown to the minute and in the offset it was stored with:
        // 2026-12-25T18:53:20+00:00 would read 2026-12-25 18:53.
        EXPECT_EQ(asked,
                  "This invoice (purchase order 20041234567891) was transferred to "
                  "127.0.0.1 (port " +
                      std::to_string(server.Port()) + ") on " +
                      QDateTime::fromString(QString::fromStdString(first.started), Qt::ISODate)
                          .toString("yyyy-MM-dd HH:mm")
                          .toStdString() +
                      ". Send it again?");
        EXPECT_EQ(askedDefault, "No");
        EXPECT_FALSE(drive.Has(kName));
        const UploadAttempt row = Newest();
        EXPECT_EQ(test::ReadFile(row.archivePath), SampleInvoiceText());
        if (!yes) {
            EXPECT_EQ(UploadCallCount(), callsBefore);
            EXPECT_EQ(server.Sessions().size(), sessionsBefore); // not even a connection
            EXPECT_EQ(row.outcome, outcome::kNotSentAgain);
            EXPECT_EQ(form->MemoLines(),
                      QStringList{QString::fromStdString(
                          "This invoice was sent before and has not been sent again. The file "
                          "has been moved to the archive: " +
                          row.archivePath)});
            EXPECT_FALSE(ui::TerminateRequested());
        } else {
            // Three calls, as for a first upload: opening, one batch of lines, processing.
            EXPECT_EQ(UploadCallCount(), callsBefore + 3);
            EXPECT_EQ(row.outcome, outcome::kProcessed);
            EXPECT_TRUE(ui::TerminateRequested());
        }
    }
    // The first upload, the No and the Yes have a row each; declining is recorded too.
    EXPECT_EQ(form->History()->Rows().size(), 3u);
}

// Everything the user does in the history window happens in a callback inside its modal loop, with
// further callbacks for the dialogs it opens. The checks after the shortcut rely on that loop
// having ended.
TEST_F(HistoryOfUploads, TheHistoryWindowSendsAnArchivedFileAgain) {
    UploadWithTheProcessingCallFailing();
    const UploadAttempt failed = Newest();
    ASSERT_EQ(failed.outcome, outcome::kProcessingFailed);
    const std::size_t uploadsBefore = server.Uploads().size();

    std::string opened;
    bool canOpen = false; // first no file manager: the folder is named in a box
    UploadHistoryWindow::SetFolderOpener([&](const std::string& folder) {
        opened = folder;
        return canOpen;
    });
    QString said;
    int shownRows = -1;
    test::WhenModal<UploadHistoryWindow>([&](UploadHistoryWindow& window) {
        shownRows = window.HistoryView->model()->rowCount();
        // It fits the screen (the test's is 800 wide), so that its buttons can be reached.
        const QRect screen = window.screen()->availableGeometry();
        EXPECT_LE(window.frameGeometry().width(), screen.width());
        EXPECT_LE(window.frameGeometry().height(), screen.height());
        // Started before the click, because the box holds up the click until it is accepted.
        test::WhenModal<QMessageBox>([&said](QMessageBox& box) {
            said = box.text();
            box.accept();
        });
        // The opener still answers false here, so this click brings the box; with canOpen set, the
        // second click takes the path where the folder opens.
        window.btnOpenArchive->click();
        canOpen = true;
        window.btnOpenArchive->click();
        ASSERT_TRUE(window.btnSendAgain->isEnabled()); // the newest row is selected
        AnswerConnectTo(true);
        ui::QueueAnswer(ui::Answer::Ok);
        window.btnSendAgain->click();
    });
    EXPECT_TRUE(form->DispatchShortcut(QKeySequence(Qt::CTRL | Qt::Key_H)));
    // The opener is held outside this test and refers to local variables, so it has to be taken
    // back before they go.
    UploadHistoryWindow::SetFolderOpener(nullptr);
    EXPECT_EQ(shownRows, 1);
    EXPECT_EQ(opened, ShelfFolder(Shelf::Sent));
    EXPECT_EQ(said.toStdString(), "The archive folder " + ShelfFolder(Shelf::Sent) +
                                      " could not be opened here. Open it with a file manager.");

    const UploadAttempt again = Newest();
    // Sending again adds a row of its own and leaves the failed one as a record of the first try.
    EXPECT_EQ(again.id, failed.id + 1);
    EXPECT_EQ(again.outcome, outcome::kProcessed);
    EXPECT_EQ(again.invoice, kName);
    EXPECT_EQ(again.archivePath, failed.archivePath); // the archive keeps it where it was
    EXPECT_EQ(test::ReadFile(again.archivePath), SampleInvoiceText());
    ASSERT_EQ(server.Uploads().size(), uploadsBefore + 1);
    EXPECT_EQ(server.Uploads().back().Lines.size(), 24u);
}

// The check needs no window and no saved row: it judges the invoice name and the archived file,
// and gives either nothing, meaning the file may be sent, or the reason against it. The time stamp
// after the archived file's name plays no part, as the name comes from the row.
TEST(HistoryWindowChecks, AnArchivedFileIsSentAgainOnlyWhenItsNameStillPasses) {
    test::TempDir dir;
    UploadAttempt row;
    row.invoice = kName;
    row.archivePath = dir.Write(std::string(kName) + ".20261225-185320", SampleInvoiceText());
    EXPECT_EQ(UploadHistoryWindow::WhyNotSendAgain(row), std::nullopt);
    row.invoice = "20041234567891$rtq349av.DAT"; // found by the search, markers in any case
    EXPECT_EQ(UploadHistoryWindow::WhyNotSendAgain(row), std::nullopt);
    row.invoice = "20041234567891$RTQ145FV.DAT";
    EXPECT_NE(UploadHistoryWindow::WhyNotSendAgain(row)->find("fails the security check"),
              std::string::npos);
    // One digit short: 13 before the dollar sign instead of 14, and the reason quotes the count it
    // found.
    row.invoice = "2004123456789$RTQ349AV.DAT";
    EXPECT_NE(UploadHistoryWindow::WhyNotSendAgain(row)->find("(13)"), std::string::npos);
    // The good name is put back so that the missing file is the only thing left to object to.
    row.invoice = kName;
    row.archivePath = dir.File("gone");
    EXPECT_NE(UploadHistoryWindow::WhyNotSendAgain(row)->find("is no longer there"),
              std::string::npos);
}

// The child: an upload that is killed by its parent while the server holds one call.
ORVEK_CHILD_TEST_F(HistoryOfUploads, KilledHalfWay) {
    // The parent says how many calls to let through. With 1 only the opening call is answered;
    // with 3 the two batches that 1500 lines need are answered as well, and the processing call is
    // the one held.
    const int which = std::atoi(std::getenv("ORVEK_TEST_HOLD"));
    // The parent's data folder, where it reads the history.
    const test::ScopedEnv data("XDG_DATA_HOME", std::getenv("ORVEK_TEST_DATA"));
    form = std::make_unique<TForm1>();
    form->RPCBroker1->SetSignOnCodes(test::kUploaderCodes);
    Fault pass;
    pass.Times = which;
    server.InjectFault("ZRM UPLOAD", pass);
    // The delay of 60 seconds is well beyond the 20 seconds the parent waits, so the call is still
    // open when the kill comes.
    server.InjectFault("ZRM UPLOAD", Fault::Delay(60000).Once());
    drive.Put(kName, test::InvoiceOf(1500));
    UploadAnswering(kName);
    ADD_FAILURE() << "the parent did not kill the upload";
}

// The parent starts this same test program again for the child test alone, watches the history
// file until the expected stage is in it, kills the child, and then checks what a new start finds.
TEST(HistoryOfAKilledUpload, TheLastStageReachedIsKept) {
    struct Case {
        const char* what;
        int held; // "ZRM UPLOAD" calls answered before the one the server holds
        const char* stage;
        bool archived;
    };
    for (const Case c : {Case{"during the lines", 1, outcome::kSending, false},
                         Case{"during the processing call", 3, outcome::kTransferred, true}}) {
        SCOPED_TRACE(c.what);
        test::TempDir data;
        const test::ScopedEnv dataHome("XDG_DATA_HOME", data.Path());
        const test::ScopedEnv hold("ORVEK_TEST_HOLD", std::to_string(c.held));
        // The folder also travels under a name of its own, because the child test sets
        // XDG_DATA_HOME itself, after its fixture has been set up.
        const test::ScopedEnv forChild("ORVEK_TEST_DATA", data.Path());
        // The child's temporary folders go with ours: a killed child removes nothing.
        const test::ScopedEnv tmp("TMPDIR", data.Path());
        const test::ScopedEnv child("ORVEK_CHILD_TEST", "1");
        const std::string filter = "--gtest_filter=HistoryOfUploads.KilledHalfWay";
        test::ProgramIo io; // the child's report goes where ours does
        io.output = STDOUT_FILENO;
        io.error = STDERR_FILENO;
        // The child inherits the environment as it is at this moment, so all the variables above
        // must be set before it starts.
        const pid_t pid = test::StartProgram({"/proc/self/exe", filter}, io);
        // Must stop the test here: kill with 0 or -1 as the process would signal the whole group
        // or every process it may reach.
        ASSERT_GT(pid, 0);
        // Waits for the stage in the history file, as another program reads it.
        const std::string path = UploadHistory::DefaultPath();
        std::string reached;
        test::WaitUntil(
            [&] {
                // The child may not have made the file yet. The reader opens it read-only, so that
                // watching changes nothing in it.
                if (fs::exists(path)) {
                    const UploadHistory reader(path, {}, UploadHistory::Mode::ReadOnly);
                    const auto rows = reader.Rows();
                    reached = rows.empty() ? "" : rows.front().outcome;
                }
                return reached == c.stage;
            },
            20000);
        ::kill(pid, SIGKILL);
        // The child is ended and collected before the stage is asserted, so none is left running
        // when the stage never came.
        EXPECT_EQ(test::WaitExit(pid), -1) << "ended by the signal";
        ASSERT_EQ(reached, c.stage);
        // What is left after the kill, read by the next start.
        const UploadHistory after(path, {});
        const auto rows = after.Rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].outcome, c.stage);
        // An empty end beside a stage that is not final is how an interrupted upload can be told
        // from a finished one.
        EXPECT_EQ(rows[0].ended, "");
        EXPECT_EQ(rows[0].lines, 1500);
        if (c.archived)
            EXPECT_EQ(test::ReadFile(rows[0].archivePath), test::InvoiceOf(1500));
        else
            EXPECT_EQ(rows[0].archivePath, "");
    }
}
