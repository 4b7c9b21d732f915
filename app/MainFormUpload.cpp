// The Upload item's command: the invoice's lines go to the server in batches, the file leaves the
// drive for the archive, the server starts processing them and the program ends. Every stage
// the attempt reaches is written to the upload history.

#include "app/FileCopyAnimation.h"
#include "app/InvoiceArchive.h"
#include "app/InvoiceLines.h"
#include "app/InvoiceUpload.h"
#include "app/MainForm.h"
#include "app/SecondUpload.h"
#include "app/UploadHistory.h"
#include "app/UploadProgress.h"
#include "app/UploadRecord.h"
#include "broker/config/ServerList.h"
#include "broker/core/RPCBroker.h"
#include "platform/Context.h"
#include "platform/Drives.h"
#include "platform/Errors.h"
#include "platform/Ui.h"
#include "platform/qt/AfterFirstPaint.h"
#include "platform/qt/QtUi.h"

#include <QAction>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace orvek::app {

namespace {

// The upload installed in place of the real one (tests), a part of the context.
struct InstalledUploadPart {
    TForm1::UploadProcedure procedure;
};

TForm1::UploadProcedure& InstalledUpload() {
    return CurrentContext().Part<InstalledUploadPart>().procedure;
}

// The window's side of the upload's steps. The loop runs once a batch (the context step before
// each batch lets it run), often enough for the window and the progress to be seen.
//
// With the main window hidden (at start-up), an upload that has sent lines for about a second
// shows the "Sending Invoice" window with the status line, until CloseProgress or the end of the
// steps, so that it is gone before the closing message and before any error box.
class FormUploadSteps final : public UploadSteps {
public:
    FormUploadSteps(QLabel& prompt, QLabel& status, const QWidget& mainWindow, int lines)
        : prompt_(prompt), status_(status), mainWindow_(mainWindow), lines_(lines) {}
    void LinesStored(int stored) override {
        if (stored_ == 0) {
            prompt_.hide();
            progressDue_ = ProgramClock().Now() + ProgramClock().Lasting(kProgressAfter);
        }
        stored_ = stored;
    }
    void ShowStatus(const std::string& text) override {
        HidePromptWhileSending();
        status_.setText(ToQString(text));
        status_.show();
        OpenProgressWhenDue();
        if (progress_)
            progress_->Show(status_.text(), stored_);
    }
    void Pump() override {
        OpenProgressWhenDue();
        ui::ProcessMessages();
        HidePromptWhileSending();
    }
    void CloseProgress() { progress_.reset(); }

private:
    static constexpr std::chrono::seconds kProgressAfter{1};

    // Only the loop can show the search prompt again; while lines are still to be sent it goes
    // at once.
    void HidePromptWhileSending() {
        if (stored_ > 0 && stored_ < lines_ && !prompt_.isHidden())
            prompt_.hide();
    }

    void OpenProgressWhenDue() {
        if (progress_ || stored_ == 0 || mainWindow_.isVisible() ||
            ProgramClock().Now() < progressDue_)
            return;
        progress_ = std::make_unique<TUploadProgress>(lines_, ui::BoxOwner());
        progress_->Show(status_.isHidden() ? ToQString("Transferred 0 of " +
                                                       std::to_string(lines_) + " line items")
                                           : status_.text(),
                        stored_);
        progress_->show();
    }

    QLabel& prompt_;
    QLabel& status_;
    const QWidget& mainWindow_;
    const int lines_;
    int stored_ = 0;
    Clock::time_point progressDue_{};
    std::unique_ptr<TUploadProgress> progress_;
};

// Deletes the file; the reason when it is still there afterwards, else empty.
std::string DeleteInvoice(const std::string& native) {
    if (::unlink(native.c_str()) == 0 || errno == ENOENT)
        return {};
    return std::strerror(errno);
}

// Where a sent file is kept: a file already in the archive stays where it is.
ArchiveOutcome KeepSent(const std::string& nativePath, bool archived) {
    return archived ? ArchiveOutcome{nativePath, {}, {}} : ArchiveInvoice(nativePath, Shelf::Sent);
}

// The messages view after "No" to sending an invoice a second time.
std::string NotSentAgainLine(const ArchiveOutcome& kept, bool archived) {
    std::string line = "This invoice was sent before and has not been sent again.";
    if (archived)
        return line;
    if (!kept.archivedAs.empty())
        return line + " The file has been moved to the archive: " + drives::Shown(kept.archivedAs);
    if (kept.notDeleted.empty())
        return line + " The file could not be moved to the archive (" + kept.notArchived +
               ") and has been deleted.";
    return line + " The file could be neither moved to the archive (" + kept.notArchived +
           ") nor deleted (" + kept.notDeleted + "); remove it, or it will be offered again.";
}

// The messages view when every line reached the server but the processing call failed.
std::string ProcessingFailedLine(const ArchiveOutcome& kept) {
    std::string line = "Every line reached the server, but the server did not confirm that it "
                       "processes the invoice.";
    if (!kept.archivedAs.empty())
        return line + " The file has been kept as " + drives::Shown(kept.archivedAs) +
               "; it can be sent again from FILE, Upload History.";
    return line + " The file could not be kept in the archive (" + kept.notArchived + ").";
}

class RunningFlag {
public:
    explicit RunningFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~RunningFlag() { flag_ = false; }
    RunningFlag(const RunningFlag&) = delete;
    RunningFlag& operator=(const RunningFlag&) = delete;

private:
    bool& flag_;
};

} // namespace

void TForm1::SetUploadProcedure(UploadProcedure procedure) {
    InstalledUpload() = std::move(procedure);
}

void TForm1::Pump() {
    ui::ProcessMessages();
}

void TForm1::RefuseUpload(const std::string& line) {
    MakeControls();
    // The messages view: the lines would lie over the reason and leave a letter of it at each
    // edge.
    for (QWidget* w :
         std::initializer_list<QWidget*>{invoiceLines, copyAnimation, uploadStatus, cancelButton})
        w->hide();
    messages->show();
    messages->raise();
    messages->clear();
    AddLine(line);
    for (const std::string& notice : historyNotices_)
        AddLine(notice);
}

void TForm1::Upload1Click() {
    // The loop runs while the upload waits: a second upload must not start inside the first.
    if (uploadRunning_)
        return;
    emit UploadInvoked();
    if (InstalledUpload()) {
        MakeControls();
        InstalledUpload()(*this);
        return;
    }
    // The upload's own copy: nothing that runs meanwhile changes which file is sent and deleted.
    const std::string path = InvoicePath;
    UploadFile(path, drives::ToNative(path), path.substr(path.find_last_of('\\') + 1), false);
}

void TForm1::UploadFile(const std::string& path, const std::string& nativePath,
                        const std::string& invoiceName, bool archived) {
    if (uploadRunning_)
        return;
    const RunningFlag running(uploadRunning_);
    // A start with an invoice shows Connect To before the rest of the window is made; its first
    // stage is written once the dialog is on the screen, or before the next stage.
    const bool connectToFirst = !controlsMade_;

    // The lines.
    WithControls([this] { messages->hide(); });
    invoiceLinesModel->Clear();
    WithControls([this] { invoiceLines->show(); });
    invoiceLinesModel->Load(nativePath, path);
    WithControls([this] {
        cancelButton->hide();
        messages->clear();
        messages->hide();
    });
    if (!connectToFirst)
        Pump(); // the lines on the screen
    UploadRecord record(history_.get(), invoiceName, invoiceLinesModel->Lines(),
                        connectToFirst ? UploadRecord::FirstStage::Later
                                       : UploadRecord::FirstStage::Now);
    // A file that cannot go whole does not go at all.
    if (const auto why = WhyNotSendable(invoiceLinesModel->Lines())) {
        record.Refused(*why);
        RefuseUpload(*why);
        return;
    }

    try {
        // The server.
        record.SetStep("server choice");
        int chosen = 0;
        {
            std::unique_ptr<ui::AfterFirstPaint> rest;
            if (connectToFirst)
                rest = std::make_unique<ui::AfterFirstPaint>([this, &record] {
                    history_->OpenBeside(); // opens while the controls are made
                    MakeControls();
                    record.WriteStarted();
                });
            chosen = SelectServer(ServerName, ServerPort);
        }
        MakeControls();
        if (chosen != 1) {
            const std::string line =
                "No server was chosen. Nothing uploaded; the file has been kept.";
            record.Refused(line);
            RefuseUpload(line);
            return;
        }
        RPCBroker1->SetListenerPort(StrToInt(ServerPort));
        RPCBroker1->SetServer(ServerName);
        record.SetServer(ServerName, RPCBroker1->ListenerPort());

        // The same invoice again, when it reached a server whole before.
        if (const auto previous = history_ ? history_->FindSent(record.Attempt().purchaseOrder,
                                                                record.Attempt().crc32)
                                           : std::nullopt) {
            record.SetStep("second upload");
            if (!AskSendAgain(this, *previous)) {
                const ArchiveOutcome kept = KeepSent(nativePath, archived);
                record.NotSentAgain(kept.archivedAs);
                RefuseUpload(NotSentAgainLine(kept, archived));
                return;
            }
        }

        record.SetStep("sign-on");
        FormUploadSteps steps(*searchPrompt, *uploadStatus, *this,
                              invoiceLinesModel->Lines().Count());
        TInvoiceUpload upload(*RPCBroker1, invoiceLinesModel->Lines(), steps);
        if (!upload.Open()) {
            record.SetStep("opening call");
            record.Refused(upload.RefusalReason());
            RefuseUpload("Sorry, there was an error with the sign-on. Nothing uploaded");
            return;
        }
        // The hourglass over the whole upload, not set and put back around each call.
        ui::BusyCursor busy;
        const std::string& number = RPCBroker1->LogIn().UserNumber();
        record.Sending(number.empty() ? RPCBroker1->SignedOnUser().InfoLine0() : number,
                       RPCBroker1->SignedOnUser().InfoLine1());

        record.SetStep("sending lines");
        copyAnimation->show();
        copyAnimation->Play();
        upload.SendLines();
        copyAnimation->Stop();
        copyAnimation->hide();
        invoiceLines->hide();
        cancelButton->hide();

        // Every line is on the server: the file leaves the drive, into the archive.
        const ArchiveOutcome kept = KeepSent(nativePath, archived);
        std::string notDeleted = kept.notDeleted;
        record.Transferred(kept.archivedAs, kept.notArchived.empty()
                                                ? std::string()
                                                : "not kept in the archive: " + kept.notArchived);
        repaint();
        steps.ShowStatus("INITIAL PROCESSING UNDERWAY");
        steps.Pump();
        record.SetStep("processing");
        try {
            upload.Process();
        } catch (const std::exception& e) {
            record.ProcessingFailed(e.what());
            RefuseUpload(ProcessingFailedLine(kept));
            throw;
        }
        record.Processed();

        uploadStatus->hide();
        copyAnimation->hide();
        if (!notDeleted.empty())
            notDeleted = DeleteInvoice(nativePath);
        std::string closing = "INVOICE DATA HAS BEEN TRANSFERRED TO ORVEK";
        // A file left behind would be found and sent again at the next start.
        if (!notDeleted.empty())
            closing += "\n\nThe invoice file " + path + " could not be deleted: " + notDeleted +
                       ".\nRemove it before the program is started again, or the invoice will be "
                       "processed a second time.";
        steps.CloseProgress();
        busy.Restore();
        ui::MessageBox(closing, {}, ui::Buttons::Ok, ui::Icon::Information);
        if (!archived)
            DeleteInvoice(nativePath);
        Pump();
        ui::TerminateApplication();
    } catch (const std::exception& e) {
        if (record.Attempt().ended.empty())
            record.Failed(e.what());
        throw;
    }
}

} // namespace orvek::app
