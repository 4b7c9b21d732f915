// The upload history's side of the main window: the history opened at start, with the archive's
// old files removed; the Upload History item; and sending an archived invoice again.

#include "app/InvoiceArchive.h"
#include "app/MainForm.h"
#include "app/UploadHistory.h"
#include "app/UploadHistoryWindow.h"
#include "platform/Text.h"

#include <ctime>

namespace orvek::app {

void TForm1::OpenHistory() {
    history_ = std::make_unique<UploadHistory>(
        UploadHistory::DefaultPath(), [this](const std::string& line) { AddHistoryNotice(line); });
    // A sent file is forgotten only once the server has processed it, or when it was a copy
    // that was not sent again; one whose processing is in doubt stays until it is sent again.
    const auto outcomes = history_->ArchivedOutcomes();
    PruneArchive(ArchiveDays(), std::time(nullptr), [&outcomes](const std::string& path) {
        const auto it = outcomes.find(path);
        return it != outcomes.end() &&
               (it->second == outcome::kProcessed || it->second == outcome::kNotSentAgain);
    });
}

void TForm1::AddHistoryNotice(const std::string& line) {
    // The history says its lines as the terminal reads them (its path as the file system names
    // it); the messages view holds code-page text.
    historyNotices_.push_back(Utf8ToCp1252(line));
    AddLine(historyNotices_.back());
}

void TForm1::History1Click() {
    if (!history_)
        return;
    std::optional<UploadAttempt> chosen;
    {
        UploadHistoryWindow window(*history_, this);
        window.exec();
        chosen = window.SendAgainChosen();
    }
    if (chosen)
        SendAgain(*chosen);
}

void TForm1::SendAgain(const UploadAttempt& row) {
    UploadFile(row.archivePath, row.archivePath, row.invoice, true);
}

} // namespace orvek::app
