// The sample invoice commands TEST1, TEST2 and TEST3, and the list of network errors.

#include "app/FileCopyAnimation.h"
#include "app/MainForm.h"
#include "app/SampleInvoice.h"
#include "platform/Drives.h"
#include "platform/Errors.h"
#include "platform/qt/QtUi.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace orvek::app {

namespace {

constexpr char kTest1Path[] = "C:\\20041234567891$RTQ349FV.DAT";
constexpr char kTest3Name[] = "20041234567891$RTQ145FV.DAT";

// Writes the sample invoice, replacing a file of the same name.
void WriteSample(const std::string& nativePath, const std::string& shownPath) {
    const std::string text = SampleInvoiceText();
    const int fd = ::open(nativePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw EFileError("Cannot create file \"" + shownPath + "\". " + std::strerror(errno));
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            throw EFileError("Cannot write file \"" + shownPath + "\". " + std::strerror(err));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0)
        throw EFileError("Cannot write file \"" + shownPath + "\". " + std::strerror(errno));
}

} // namespace

std::string TForm1::RunSaveDialog1() {
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("SaveDialog1"));
    dialog.setWindowTitle(QStringLiteral("SAMPLE TAVERLON DOWNLOAD"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setOption(QFileDialog::HideNameFilterDetails); // the filter reads ".DAT"
    dialog.setNameFilter(QStringLiteral(".DAT (*.DAT *.dat *.Dat)"));
    dialog.setDefaultSuffix(QStringLiteral("DAT"));
    // A name with a folder (the last one chosen) opens in that folder; a bare name in "C:\".
    // The names are native paths, the file system's bytes.
    const QFileInfo last(QFile::decodeName(SaveDialog1FileName.c_str()));
    if (SaveDialog1FileName.find('/') != std::string::npos) {
        dialog.setDirectory(last.absolutePath());
    } else {
        try {
            dialog.setDirectory(QFile::decodeName(drives::ToNative("C:\\").c_str()));
        } catch (const EFileError&) {
            // No drive C: here: the dialog opens where it would.
        }
    }
    dialog.selectFile(last.fileName());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return QFile::encodeName(dialog.selectedFiles().constFirst()).toStdString();
}

void TForm1::TestInterface1Click() {
    emit CommandInvoked(QStringLiteral("TestInterface1"));
    if (uploadRunning_)
        return;
    SetItemEnabled(findInvoiceItem, false);
    messages->show();
    messages->raise(); // over the search and the error list, which stay
    messages->clear();
    WriteSample(drives::ToNative(kTest1Path), kTest1Path);
    AddLine("A sample invoice file has been placed on the \"C:\\\" drive.");
    AddLine("Use the upload option under the file menu to transfer the");
    AddLine("test invoice file to ORVEK.");
    AddLine("");
    AddLine("The name of the file is 20041234567891$RTQ349FV.DAT");
    InvoicePath = kTest1Path;
    // Shown as well, so that "the upload option under the file menu" is there to be chosen.
    uploadItem->setVisible(true);
    SetItemEnabled(uploadItem, true);
}

void TForm1::TEST21Click() {
    emit CommandInvoked(QStringLiteral("TEST21"));
    if (uploadRunning_)
        return;
    const std::string chosen = RunSaveDialog1();
    if (chosen.empty())
        return;
    SaveDialog1FileName = chosen;
    WriteSample(chosen, drives::Shown(chosen));
    SetItemEnabled(findInvoiceItem, true);
    SetItemEnabled(uploadItem, false);
    messages->show();
    messages->raise(); // over the search and the error list, which stay
    messages->clear();
    AddLine("A sample invoice file has been placed on the PC.");
    AddLine("Use the find invoice option under the file menu to search for the");
    AddLine("test invoice file so it can be uploaded into ORVEK.");
}

void TForm1::TEST31Click() {
    emit CommandInvoked(QStringLiteral("TEST31"));
    if (uploadRunning_)
        return;
    const std::string chosen = RunSaveDialog1();
    if (chosen.empty())
        return;
    // Whatever name was chosen, the failing sample goes into the folder chosen.
    SaveDialog1FileName = kTest3Name;
    const std::string folder =
        QFile::encodeName(QFileInfo(QFile::decodeName(chosen.c_str())).absolutePath())
            .toStdString();
    const std::string target = (folder == "/" ? "" : folder) + "/" + kTest3Name;
    WriteSample(target, drives::Shown(target));
    SetItemEnabled(findInvoiceItem, true);
    SetItemEnabled(uploadItem, false);
    messages->show();
    messages->raise(); // over the search and the error list, which stay
    messages->clear();
    AddLine("A sample invoice file has been placed on the PC.");
    AddLine("Use the find invoice option under the file menu to search for the");
    AddLine("test invoice file.");
    AddLine("The file should fail the security check");
}

void TForm1::ErrorMessages1Click() {
    emit CommandInvoked(QStringLiteral("ErrorMessages1"));
    for (QWidget* w : std::initializer_list<QWidget*>{searchPrompt, uploadStatus, cancelButton,
                                                      invoiceLines, copyAnimation, messages})
        w->hide();
    socketErrorList->show();
    socketErrorList->raise(); // over the search controls it shares the top of the window with
}

} // namespace orvek::app
