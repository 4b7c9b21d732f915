#pragma once
// The division window: lists the divisions that the server offers as "(number) name", sorted by
// text, with the user's default preselected, and keeps the chosen entry.

#include <QDialog>

#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;

namespace orvek {

struct DivisionEntry;

class TSelDivForm final : public QDialog {
    Q_OBJECT
public:
    // Fills the list from the divisions of the division reply, in reply order.
    explicit TSelDivForm(const std::vector<DivisionEntry>& divisions, QWidget* owner = nullptr);
    TSelDivForm(const TSelDivForm&) = delete;
    TSelDivForm& operator=(const TSelDivForm&) = delete;

    QLabel* lblMustSelect = nullptr; // Label1
    QListWidget* DivListBox = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnHelp = nullptr;

    // The list entries in list order.
    const std::vector<std::string>& Entries() const { return entries_; }
    // The entry chosen with OK; empty when none was chosen.
    const std::string& SelectedDivisionText() const { return selected_; }

protected:
    // A double click anywhere in the list, on an entry or on empty space, acts as OK. With no
    // entry selected, Down, Up or Home selects the first one.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void FormCreate(const std::vector<DivisionEntry>& divisions);
    void btnOKClick();
    void btnCancelClick();
    void btnHelpClick();

    std::vector<std::string> entries_;
    std::string selected_;
};

} // namespace orvek
