#pragma once
// The division window: lists the divisions of the last "KQN DIVISION GET" reply as
// "(number) name", sorted by text, with the user's default preselected, and leaves the chosen
// entry in SelectedDivisionText.

#include <QDialog>

#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;

namespace orvek {

class TSelDivForm final : public QDialog {
    Q_OBJECT
public:
    // Fills the list from DivisionLines and DivisionCount and clears SelectedDivisionText.
    explicit TSelDivForm(QWidget* owner = nullptr);
    TSelDivForm(const TSelDivForm&) = delete;
    TSelDivForm& operator=(const TSelDivForm&) = delete;

    QLabel* Label1 = nullptr;
    QListWidget* DivListBox = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnHelp = nullptr;

    // The list entries in list order.
    const std::vector<std::string>& Entries() const { return entries_; }

protected:
    // A double click anywhere in the list, on an entry or on empty space, acts as OK.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void FormCreate();
    void btnOKClick();
    void btnCancelClick();
    void btnHelpClick();

    std::vector<std::string> entries_;
};

} // namespace orvek
