#pragma once
// The "Upload History" window: every upload attempt, newest first, in a table over the history's
// database. A row whose file the archive holds can be sent again (after the check of its name),
// and the archive's folder can be opened.

#include "app/UploadHistory.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QSqlQueryModel;
class QTableView;

namespace orvek::app {

class UploadHistoryWindow final : public QDialog {
    Q_OBJECT
public:
    UploadHistoryWindow(UploadHistory& history, QWidget* parent);
    ~UploadHistoryWindow() override;
    UploadHistoryWindow(const UploadHistoryWindow&) = delete;
    UploadHistoryWindow& operator=(const UploadHistoryWindow&) = delete;

    // The attempt whose archived file is to be sent again, once the window closed on Send Again.
    const std::optional<UploadAttempt>& SendAgainChosen() const { return chosen_; }

    // Why the archived file of a row cannot be sent again (gone, or its name fails the check);
    // nullopt when it can.
    static std::optional<std::string> WhyNotSendAgain(const UploadAttempt& row);

    // A test hook: what opens a folder in the desktop's file manager.
    using FolderOpener = std::function<bool(const std::string& folder)>; // false: not opened
    static void SetFolderOpener(FolderOpener opener);

    QTableView* HistoryView = nullptr;
    QPushButton* btnSendAgain = nullptr;
    QPushButton* btnOpenArchive = nullptr;
    QPushButton* btnClose = nullptr;

private:
    std::optional<UploadAttempt> SelectedRow() const;
    void SelectionChanged();
    void SendAgainClick();
    void OpenArchiveClick();

    UploadHistory& history_;
    QSqlQueryModel* model_ = nullptr;
    QLabel* notice_ = nullptr;
    std::optional<UploadAttempt> chosen_;
};

} // namespace orvek::app
