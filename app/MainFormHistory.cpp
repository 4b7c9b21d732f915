// The upload history's side of the main window: the history opened at start, with the archive's
// old files removed; the Upload History item; and sending an archived invoice again.

#include "app/InvoiceArchive.h"
#include "app/MainForm.h"
#include "app/UploadHistory.h"
#include "app/UploadHistoryWindow.h"
#include "platform/Text.h"
#include "platform/qt/AfterFirstPaint.h"
#include "platform/qt/QtUi.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <ctime>

namespace orvek::app {

void TForm1::OpenHistory() {
    // The file's check and the archive's old files wait for nobody: both run on the history's
    // own thread, started once the first window (this one, or Connect To) has been painted; what
    // the history says comes to the top of the messages view.
    const int days = ArchiveDays();
    history_ = std::make_unique<UploadHistory>(
        UploadHistory::DefaultPath(), [this](const std::string& line) { AddHistoryNotice(line); },
        [days](const UploadHistory& history) {
            // A sent file is forgotten only once the server has processed it, or when it was a
            // copy that was not sent again; one whose processing is in doubt stays until it is
            // sent again.
            const auto outcomes = history.ArchivedOutcomes();
            PruneArchive(days, std::time(nullptr), [&outcomes](const std::string& path) {
                const auto it = outcomes.find(path);
                return it != outcomes.end() &&
                       (it->second == outcome::kProcessed || it->second == outcome::kNotSentAgain);
            });
        },
        UploadHistory::Start::WhenAsked);
    // Only after the first window is on the screen: the history's thread is not part of it.
    new ui::AfterFirstPaint([this] { history_->OpenBeside(); }, this);
}

void TForm1::AddHistoryNotice(const std::string& line) {
    // The history says its lines as the terminal reads them (its path as the file system names
    // it); the messages view holds code-page text. What its opening says goes above the lines of
    // the start-up check, whenever it arrives.
    historyNotices_.push_back(Utf8ToCp1252(line));
    const bool opening = history_ != nullptr && history_->Opening();
    WithControls([this, opening, notice = historyNotices_.back(),
                  at = static_cast<int>(historyNotices_.size()) - 1] {
        if (!opening || MemoLines().isEmpty()) {
            AddLine(notice);
            return;
        }
        const QTextBlock below = messages->document()->findBlockByNumber(at);
        if (!below.isValid()) {
            AddLine(notice);
            return;
        }
        QTextCursor(below).insertText(ToQString(notice) + QLatin1Char('\n'));
    });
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
