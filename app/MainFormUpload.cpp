// The Upload item's command: the invoice's lines go to the server in batches, the server starts
// processing them, the file is deleted and the program ends.

#include "app/FileCopyAnimation.h"
#include "app/InvoiceLines.h"
#include "app/InvoiceUpload.h"
#include "app/MainForm.h"
#include "broker/config/ServerList.h"
#include "broker/core/RPCBroker.h"
#include "platform/Drives.h"
#include "platform/Errors.h"
#include "platform/Ui.h"
#include "platform/qt/QtUi.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace orvek::app {

namespace {

TForm1::UploadProcedure& InstalledUpload() {
    static TForm1::UploadProcedure procedure;
    return procedure;
}

// The window's side of the upload's steps. Storing a line lets the loop run at most every
// 15 ms: nobody sees faster, and a pump per line would cost more than the line.
class FormUploadSteps final : public UploadSteps {
public:
    FormUploadSteps(QLabel& prompt, QLabel& status) : prompt_(prompt), status_(status) {
        sincePump_.start();
    }
    void LineStored() override {
        if (!prompt_.isHidden())
            prompt_.hide();
        // The clock is read every 32 lines: a few microseconds apart.
        if ((++stored_ & 31) == 0 && sincePump_.elapsed() >= 15)
            Pump();
    }
    void ShowStatus(const std::string& text) override {
        status_.setText(ToQString(text));
        status_.show();
    }
    void Pump() override {
        ui::ProcessMessages();
        sincePump_.restart();
    }

private:
    QLabel& prompt_;
    QLabel& status_;
    QElapsedTimer sincePump_;
    unsigned stored_ = 0;
};

// Deletes the file; the reason when it is still there afterwards, else empty.
std::string DeleteInvoice(const std::string& windowsPath) {
    const std::string native = drives::ToNative(windowsPath);
    if (::unlink(native.c_str()) == 0 || errno == ENOENT)
        return {};
    return std::strerror(errno);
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
    Memo1->show();
    Memo1->clear();
    AddLine(line);
}

void TForm1::Upload1Click() {
    // The loop runs while the upload waits: a second upload must not start inside the first.
    if (uploadRunning_)
        return;
    emit UploadInvoked();
    if (InstalledUpload()) {
        InstalledUpload()(*this);
        return;
    }
    const RunningFlag running(uploadRunning_);
    // The upload's own copy: nothing that runs meanwhile changes which file is sent and deleted.
    const std::string path = InvoicePath;

    // The lines.
    Memo1->hide();
    ListBox1Lines->Clear();
    ListBox1->show();
    ListBox1Lines->Load(drives::ToNative(path), path);
    BitBtn2->hide();
    Memo1->clear();
    Memo1->hide();
    Pump();
    // A file that cannot go whole does not go at all.
    if (const auto why = WhyNotSendable(ListBox1Lines->Lines())) {
        RefuseUpload(*why);
        return;
    }

    // The server.
    if (SelectServer(ServerName, ServerPort) != 1) {
        RefuseUpload("No server was chosen. Nothing uploaded; the file has been kept.");
        return;
    }
    RPCBroker1->SetListenerPort(StrToInt(ServerPort));
    RPCBroker1->SetServer(ServerName);

    FormUploadSteps steps(*Label1, *Label2);
    TInvoiceUpload upload(*RPCBroker1, ListBox1Lines->Lines(), steps);
    if (!upload.Open()) {
        RefuseUpload("Sorry, there was an error with the sign-on. Nothing uploaded");
        return;
    }

    Animate1->show();
    Animate1->Play();
    upload.SendLines();
    Animate1->Stop();
    Animate1->hide();
    ListBox1->hide();
    BitBtn2->hide();

    std::string notDeleted = DeleteInvoice(path);
    repaint();
    Label2->setText(QStringLiteral("INITIAL PROCESSING UNDERWAY"));
    Label2->show();
    Pump();
    upload.Process();

    Label2->hide();
    Animate1->hide();
    if (!notDeleted.empty())
        notDeleted = DeleteInvoice(path);
    std::string closing = "INVOICE DATA HAS BEEN TRANSFERRED TO ORVEK";
    // A file left behind would be found and sent again at the next start.
    if (!notDeleted.empty())
        closing += "\n\nThe invoice file " + path + " could not be deleted: " + notDeleted +
                   ".\nRemove it before the program is started again, or the invoice will be "
                   "processed a second time.";
    ui::MessageBox(closing, {}, ui::Buttons::Ok, ui::Icon::Information);
    DeleteInvoice(path);
    Pump();
    ui::TerminateApplication();
}

} // namespace orvek::app
