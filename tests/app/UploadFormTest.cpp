// The Upload item through the main window against the stand-in server: what the user sees, what
// happens to the file, and the faults mended around the upload.

#include "app/FileCopyAnimation.h"
#include "app/InvoiceLines.h"
#include "app/MainForm.h"
#include "app/SampleInvoice.h"
#include "app/UploadProgress.h"
#include "broker/core/RPCBroker.h"
#include "platform/Ui.h"
#include "tests/app/UploadTestSupport.h"
#include "tests/support/StandInClock.h"
#include "tests/support/Unprivileged.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

using namespace orvek;
using namespace orvek::app;
using orvek::test::InvoiceOf;
using orvek::test::Lines;
using testserver::Fault;

namespace {

constexpr char kName[] = "20041234567891$RTQ349AV.DAT";
constexpr char kTransferred[] = "INVOICE DATA HAS BEEN TRANSFERRED TO ORVEK";
// The memo line expected for each refused opening call, whether the server answered with a bad
// value or with an error.
constexpr char kRefused[] = "Sorry, there was an error with the sign-on. Nothing uploaded";

// Adds two things to the upload fixture: a check that a reason in the memo can really be read, and
// a comparison of the lines stored by the server with those of the file.
class UploadThroughTheWindow : public orvek::test::UploadFormTest {
protected:
    // The messages view as the user sees it: Memo1 uncovered from edge to edge inside the
    // window, and the lines view gone. The visible flags alone would pass with the lines lying
    // over the reason.
    void ExpectReasonReadable() const {
        QCoreApplication::processEvents(); // the window fits its controls after a view change
        QWidget* client = form->centralWidget();
        const QRect memo = form->messages->geometry();
        EXPECT_TRUE(client->rect().contains(memo)) << "the window cuts Memo1 off";
        // Moved in by three pixels, so that the four corner points fall inside the memo and not on
        // its edge.
        const QRect inner = memo.adjusted(3, 3, -3, -3);
        for (const QPoint p : {inner.topLeft(), inner.topRight(), inner.center(),
                               inner.bottomLeft(), inner.bottomRight()}) {
            // childAt gives the innermost widget at the point, which may be a part of the memo, so
            // descendants are accepted too. A null result is nobody's descendant, fails, and is
            // printed as nothing.
            const QWidget* top = client->childAt(p);
            EXPECT_TRUE(top == form->messages || form->messages->isAncestorOf(top))
                << "at " << p.x() << "," << p.y() << ": "
                << (top ? top->objectName().toStdString() : "nothing");
        }
        EXPECT_TRUE(form->invoiceLines->isHidden());
        EXPECT_TRUE(form->copyAnimation->isHidden());
    }

    std::vector<std::string> StoredLines() const {
        // The lines of the latest upload. Without an upload the list is empty, so a comparison
        // with a real invoice fails instead of reading past the end.
        const auto uploads = server.Uploads();
        return uploads.empty() ? std::vector<std::string>{} : uploads.back().Lines;
    }
    static std::vector<std::string> LinesOf(const std::string& bytes) {
        // The expected lines are cut by the program's own InvoiceLines, so line ends are treated
        // the same way on both sides of the comparison.
        InvoiceLines lines;
        lines.SetBytes(bytes);
        std::vector<std::string> out;
        for (int i = 0; i < lines.Count(); ++i)
            out.emplace_back(lines.Line(i));
        return out;
    }
};

TEST_F(UploadThroughTheWindow, APassingInvoiceReachesTheServerWholeAndTheProgramEnds) {
    const std::string invoice = InvoiceOf(2500);
    drive.Put(kName, invoice);
    form->searchPrompt->show(); // as a search leaves it
    // What the window shows while the lines go.
    int listed = -1;
    bool animating = false;
    QTimer watch;
    // Runs inside the event loops that turn during the upload. The row count keeps its latest
    // sample taken while the lines view is up, so -1 at the end would mean the view was not seen;
    // the animation flag stays true once it has been seen.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!form->invoiceLines->isHidden())
            listed = form->invoiceLines->model()->rowCount();
        animating = animating || form->copyAnimation->Active();
    });
    watch.start(1);
    // Answers are arranged first, because Upload returns only when the dialog and the closing box
    // have been dealt with.
    AnswerConnectTo(true);
    ui::QueueAnswer(ui::Answer::Ok);
    Upload(kName);
    EXPECT_EQ(listed, 2500);
    EXPECT_TRUE(animating);
    EXPECT_EQ(Boxes(), std::vector<std::string>{kTransferred});
    EXPECT_EQ(ui::ShownMessageBoxes()[0].icon, ui::Icon::Information);
    EXPECT_TRUE(ui::TerminateRequested());
    EXPECT_FALSE(drive.Has(kName));
    EXPECT_EQ(StoredLines(), LinesOf(invoice));
    EXPECT_EQ(form->ServerName, "127.0.0.1");
    EXPECT_EQ(form->ServerPort, std::to_string(server.Port()));
    EXPECT_TRUE(form->invoiceLines->isHidden());
    EXPECT_TRUE(form->copyAnimation->isHidden());
    EXPECT_TRUE(form->uploadStatus->isHidden());
    EXPECT_TRUE(form->searchPrompt->isHidden());
    // Hiding the label does not clear it: the text of the last stage is still there to be
    // compared.
    EXPECT_EQ(form->uploadStatus->text(), "INITIAL PROCESSING UNDERWAY");
}

TEST_F(UploadThroughTheWindow, ARefusedOpeningCallSendsNothingAndKeepsTheFile) {
    struct Case {
        const char* what;
        Fault fault;
        std::vector<std::string> boxes;
    };
    // The first three replies arrive normally but are not accepted, and no box is shown. The
    // fourth is a broker error, which brings a box with a prefix before the server's text. All
    // four end with the same line in the memo.
    const Case cases[] = {
        {"reply 0", Fault::Reply("0"), {}},
        {"empty reply", Fault::Reply(""), {}},
        {"not a number", Fault::Reply("OK"), {}},
        {"broker error",
         Fault::ErrorSegment("Upload key refused."),
         {"BROKER ERROR: Upload key refused."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.ClearRecords();
        // A copy, because the cases are const and Once() is called on the fault itself.
        Fault fault = c.fault;
        server.InjectFault("ZRM UPLOAD", fault.Once());
        drive.Put(kName, SampleInvoiceText());
        ui::ClearShownMessageBoxes();
        ui::QueueAnswer(ui::Answer::Ok);
        AnswerConnectTo(true);
        Upload(kName);
        // Three of the four cases show no box and leave the answer unused. It is dropped here so
        // that it cannot answer a box in the next case.
        ui::ClearQueuedAnswers();
        EXPECT_EQ(Boxes(), c.boxes);
        // Compared as a whole in each round, so the line of the round before must have gone from
        // the memo.
        EXPECT_EQ(form->MemoLines(), Lines({kRefused}));
        EXPECT_FALSE(form->messages->isHidden());
        ExpectReasonReadable();
        EXPECT_TRUE(drive.Has(kName));
        // The opening call is the one call recorded: no line followed it.
        EXPECT_EQ(UploadCalls().size(), 1u);
        EXPECT_FALSE(ui::TerminateRequested());
    }
}

TEST_F(UploadThroughTheWindow, AFileThatCannotGoWholeIsRefusedBeforeAnythingIsSent) {
    // The length is given because a string built from the literal alone would stop at the zero
    // byte.
    const std::string zero = std::string("ISA~\r\nGS~\r\nST\0~\r\n", 16);
    // The 1200 characters are reported as 1202 bytes with the line's number, well above the 999
    // that the message allows.
    const std::string tooLong = "ISA~\r\n" + std::string(1200, 'X') + "\r\n";
    struct Case {
        std::string bytes;
        const char* line;
    };
    const Case cases[] = {
        {zero, "Line 3 of the invoice file holds a zero byte, so the file cannot be sent whole. "
               "Nothing uploaded; the file has been kept."},
        {tooLong, "Line 2 of the invoice file is too long to be sent (1202 bytes with its number, "
                  "at most 999). Nothing uploaded; the file has been kept."},
    };
    for (const Case& c : cases) {
        drive.Put(kName, c.bytes);
        // No answer is prepared for Connect To or for a box: the refusal has to come without
        // either.
        Upload(kName);
        EXPECT_EQ(form->MemoLines(), Lines({c.line}));
        EXPECT_TRUE(drive.Has(kName));
        EXPECT_TRUE(Boxes().empty());
        ExpectReasonReadable();
    }
    EXPECT_TRUE(server.Sessions().empty()); // not even a connection
}

TEST_F(UploadThroughTheWindow, CancelInConnectToEndsTheUpload) {
    drive.Put(kName, SampleInvoiceText());
    // Kept so that the test can ask afterwards whether the dialog really appeared and was
    // cancelled.
    const auto poll = AnswerConnectTo(false);
    Upload(kName);
    EXPECT_TRUE(poll.Acted());
    EXPECT_EQ(form->MemoLines(),
              Lines({"No server was chosen. Nothing uploaded; the file has been kept."}));
    EXPECT_TRUE(Boxes().empty()); // no conversion error of an empty port
    ExpectReasonReadable();
    EXPECT_TRUE(drive.Has(kName));
    EXPECT_TRUE(server.Sessions().empty());
}

TEST_F(UploadThroughTheWindow, FailuresAfterTheOpeningCallAreReportedAndSayWhereTheFileIs) {
    struct Case {
        const char* what;
        int passing; // "ZRM UPLOAD" calls answered before the failure
        bool fileStays;
        bool allLinesOnServer;
    };
    // 3 lines: opening, last batch, processing.
    for (const Case c : {Case{"last batch", 1, true, false}, Case{"processing", 2, false, true}}) {
        SCOPED_TRACE(c.what);
        server.ClearFaults();
        // A plain fault lets calls through. Its Times value uses up the calls that should succeed
        // before the error queued behind it takes effect.
        Fault pass;
        pass.Times = c.passing;
        server.InjectFault("ZRM UPLOAD", pass);
        server.InjectFault("ZRM UPLOAD", Fault::ErrorSegment("Storage is full.").Once());
        drive.Put(kName, SampleInvoiceText());
        ui::ClearShownMessageBoxes();
        ui::QueueAnswer(ui::Answer::Ok);
        AnswerConnectTo(true);
        Upload(kName);
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0], "Storage is full.");
        EXPECT_EQ(drive.Has(kName), c.fileStays);
        EXPECT_FALSE(ui::TerminateRequested());
        if (c.allLinesOnServer) {
            EXPECT_EQ(StoredLines(), LinesOf(SampleInvoiceText()));
        }
    }
}

TEST_F(UploadThroughTheWindow, CommandsDuringTheUploadDoNothing) {
    const std::string invoice = InvoiceOf(3000);
    drive.Put(kName, invoice);
    drive.Put("20041234567891$RTQ0AV.DAT", ""); // another file that would pass
    form->OpenSearchFolder("C:\\");
    // Lets the opening call pass, so that the delay queued next falls on the first batch.
    server.InjectFault("ZRM UPLOAD", Fault().Once());
    server.InjectFault("ZRM UPLOAD", Fault::Delay(200).Once()); // the first batch takes time
    int tries = 0;
    QTimer meddler;
    QObject::connect(&meddler, &QTimer::timeout, [&] {
        // The same commands would have an effect before or after the upload, so they are given
        // only while one is running.
        if (!form->UploadRunning())
            return;
        ++tries;
        form->DispatchShortcut(QKeySequence(Qt::CTRL | Qt::Key_F1)); // TEST1: a new InvoicePath
        form->uploadItem->trigger();                                 // a second upload
        form->fileList->doubleClicked(QModelIndex());                // a search check
    });
    meddler.start(5);
    AnswerConnectTo(true);
    ui::QueueAnswer(ui::Answer::Ok);
    Upload(kName);
    meddler.stop();
    // Without this, a timer that never met a running upload would let the rest of the test pass
    // with nothing tried.
    EXPECT_GT(tries, 0);
    EXPECT_EQ(Boxes(), std::vector<std::string>{kTransferred});
    EXPECT_FALSE(drive.Has(kName));
    EXPECT_TRUE(drive.Has("20041234567891$RTQ0AV.DAT"));
    EXPECT_FALSE(drive.Has("20041234567891$RTQ349FV.DAT")); // TEST1 wrote nothing
    EXPECT_EQ(server.Uploads().size(), 1u);
    EXPECT_EQ(StoredLines(), LinesOf(invoice));
}

TEST_F(UploadThroughTheWindow, Test2ThenTheSearchUploadsTheSample) {
    orvek::test::WhenModal([this](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        // The default name in "C:\", as offered.
        dialog->selectFile(QString::fromStdString(drive.Dir().File("20041234567891$RTQ349AV")));
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    form->DispatchShortcut(QKeySequence(Qt::CTRL | Qt::Key_F2));
    ASSERT_TRUE(drive.Has(kName));
    form->findInvoiceItem->trigger();
    form->OpenSearchFolder("C:\\");
    AnswerConnectTo(true);
    ui::QueueAnswer(ui::Answer::Ok);
    // Double-clicking the first file runs the search check, and its pass leads straight into the
    // upload without the Upload item being used.
    emit form->fileList->doubleClicked(form->fileList->model()->index(0, 0));
    EXPECT_EQ(Boxes(), std::vector<std::string>{kTransferred});
    EXPECT_FALSE(drive.Has(kName));
    EXPECT_EQ(StoredLines(), LinesOf(SampleInvoiceText()));
    EXPECT_TRUE(ui::TerminateRequested());
}

// Runs in a child as an unprivileged user, where permissions hold.
ORVEK_CHILD_TEST_F(UploadThroughTheWindow, AnInvoiceThatCannotBeDeleted) {
    const std::string folder = std::getenv("ORVEK_TEST_FOLDER");
    // Points C: at the locked folder prepared by the parent test, in place of the fixture's own
    // drive.
    orvek::test::ScopedEnv env("ORVEK_DRIVES", "C=" + folder);
    AnswerConnectTo(true);
    ui::QueueAnswer(ui::Answer::Ok);
    Upload(kName);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0],
              std::string(kTransferred) + "\n\nThe invoice file C:\\" + kName +
                  " could not be deleted: Permission denied.\nRemove it before the program is "
                  "started again, or the invoice will be processed a second time.");
    // The upload itself succeeded, so the program still ends; only the closing message grows by
    // the warning.
    EXPECT_TRUE(ui::TerminateRequested());
    EXPECT_EQ(StoredLines(), LinesOf(SampleInvoiceText()));
}

TEST(UploadThroughTheWindowParent, AnInvoiceThatCannotBeDeletedIsSaidSo) {
    orvek::test::TempDir dir;
    dir.Write(std::string("locked/") + kName, SampleInvoiceText());
    chmod(dir.Path().c_str(), 0755);
    // Without write permission on the folder its files can be read but not removed, which lets the
    // upload finish and the deletion fail.
    chmod(dir.File("locked").c_str(), 0555);
    // Holds the locked folder itself, because the child uses the value as its drive C: without
    // adding a subfolder.
    orvek::test::ScopedEnv env("ORVEK_TEST_FOLDER", dir.File("locked"));
    EXPECT_EQ(
        orvek::test::RunTestUnprivileged("UploadThroughTheWindow.AnInvoiceThatCannotBeDeleted"), 0);
    EXPECT_TRUE(orvek::test::FileExists(dir.File(std::string("locked/") + kName)));
}

} // namespace

namespace {

// Answers every box OK, noting whether the "Sending Invoice" window was still up when it opened.
class ProgressAtBoxes final : public ui::Backend {
public:
    // Takes the place of the current backend for as long as this object lives. The destructor puts
    // the other one back, so that one has to outlive it; copying is ruled out because a copy would
    // put it back a second time.
    explicit ProgressAtBoxes(ui::Backend& real) : real_(real) { ui::InstallBackend(this); }
    ~ProgressAtBoxes() override { ui::InstallBackend(&real_); }
    ProgressAtBoxes(const ProgressAtBoxes&) = delete;
    ProgressAtBoxes& operator=(const ProgressAtBoxes&) = delete;

    ui::Cursor GetCursor() override { return real_.GetCursor(); }
    void SetCursor(ui::Cursor cursor) override { real_.SetCursor(cursor); }
    void ProcessMessages() override { real_.ProcessMessages(); }
    void Terminate() override { real_.Terminate(); }
    ui::Answer ShowMessageBox(const ui::MessageBoxRequest& request) override {
        // Boxes are not passed on to the real backend, so the test reads this list instead of
        // Boxes() and needs no queued answers.
        boxes.push_back(request.text);
        progressUp.push_back(Progress() != nullptr);
        return ui::Answer::Ok;
    }

    // Looks for a visible progress window among the top-level ones and gives null if there is
    // none, so a window that exists but is hidden counts as gone.
    static app::TUploadProgress* Progress() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<app::TUploadProgress*>(w); p && p->isVisible())
                return p;
        return nullptr;
    }

    std::vector<std::string> boxes;
    // Entry for entry beside boxes: the value at an index belongs to the text at the same index.
    std::vector<bool> progressUp;

private:
    ui::Backend& real_;
};

} // namespace

// At start-up the main window stays hidden: an upload that has run for a second shows "Sending
// Invoice" with the status line and the lines sent, without a way to stop it, and the window is
// gone before the closing message and before an error box. (A second of the program lasts 10 ms
// here, and the first batch takes two of those seconds.)
TEST_F(UploadThroughTheWindow, ALongUploadShowsItsProgressUntilTheEnd) {
    const test::StandInClock clock(std::chrono::milliseconds(10));
    const auto slowFirstBatch = [this] {
        // Removes what an earlier upload may have left queued, so that the pass meets the opening
        // call and the delay meets the first batch.
        server.ClearFaults();
        server.InjectFault("ZRM UPLOAD", Fault().Once());
        server.InjectFault("ZRM UPLOAD", Fault::Delay(2000).Once()); // 20 ms
    };
    ProgressAtBoxes boxes(ui::CurrentBackend());
    // A set, so a status seen in many samples counts once. The order in which they appeared is not
    // checked.
    std::set<std::string> statuses;
    int most = 0;
    int range = 0;
    bool hasButton = false;
    QString title;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (app::TUploadProgress* p = ProgressAtBoxes::Progress()) {
            statuses.insert(p->lblStatus->text().toStdString());
            most = std::max(most, p->barLines->value());
            range = p->barLines->maximum();
            hasButton = hasButton || !p->findChildren<QPushButton*>().isEmpty();
            title = p->windowTitle();
        }
    });
    // An interval of 0 fires whenever the event loop has nothing else to do, which gives
    // short-lived statuses a chance to be seen.
    watch.start(0);

    slowFirstBatch();
    drive.Put(kName, InvoiceOf(2500));
    AnswerConnectTo(true);
    Upload(kName);
    EXPECT_EQ(boxes.boxes, std::vector<std::string>{kTransferred});
    EXPECT_EQ(boxes.progressUp, std::vector<bool>{false});
    EXPECT_EQ(title, "Sending Invoice");
    EXPECT_FALSE(hasButton);
    EXPECT_EQ(range, 2500);
    EXPECT_EQ(most, 2500);
    for (const char* status :
         {"Transferred 1000 of 2500 line items", "Transferred 2001 of 2500 line items",
          "Transferred 2500 of 2500 entries", "INITIAL PROCESSING UNDERWAY"})
        EXPECT_EQ(statuses.count(status), 1u) << status;

    // A failed last batch: the error box comes after the window has gone.
    ui::ResetTerminateRequest();
    slowFirstBatch();
    // Fourth in the queue comes the error: the opening passes, the first batch is slow, the second
    // passes, and the last batch with its 500 lines fails.
    server.InjectFault("ZRM UPLOAD", Fault().Once()); // the second full batch
    server.InjectFault("ZRM UPLOAD", Fault::ErrorSegment("Storage is full.").Once());
    drive.Put(kName, InvoiceOf(2501)); // another invoice: not one sent before
    AnswerConnectTo(true);
    Upload(kName);
    // The lists still hold the box of the first upload, so the latest entry is the one to compare.
    EXPECT_EQ(boxes.boxes.back(), "Storage is full.");
    EXPECT_EQ(boxes.progressUp.back(), false);
    EXPECT_EQ(ProgressAtBoxes::Progress(), nullptr);

    // With the main window up, its own status line says it all.
    statuses.clear();
    form->show();
    slowFirstBatch();
    drive.Put(kName, InvoiceOf(2502));
    AnswerConnectTo(true);
    Upload(kName);
    EXPECT_TRUE(statuses.empty());
}
