/*
 * The constructor builds the controls, then fills the list with the sorted division texts and
 * preselects the default. Rows and entries_ keep the same order, so a selected row leads straight
 * to its text. OK, or a double click routed through the event filter, stores that text and
 * accepts; Cancel rejects and leaves it empty. The caller therefore learns the outcome from the
 * stored text alone.
 */
#include "broker/signon/SelDiv.h"

#include "broker/core/SignOnReplies.h"
#include "platform/TextList.h"
#include "platform/Ui.h"
#include "platform/qt/Place.h"
#include "platform/qt/QtUi.h"

#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvek {

namespace {
// The size is given in pixels, not points, so it fits the pixel sizes set for the window and the
// list.
QFont BoldFont(const char* family, int pixels) {
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(pixels);
    font.setBold(true);
    return font;
}
} // namespace

TSelDivForm::TSelDivForm(const std::vector<DivisionEntry>& divisions, QWidget* owner)
    : QDialog(owner) {
    setObjectName(QStringLiteral("SelDivForm"));
    // The controls must exist before FormCreate, which adds the rows and selects the default in
    // DivListBox.
    CreateControls();
    MakeTextsPlain(*this);
    FormCreate(divisions);
}

void TSelDivForm::CreateControls() {
    setWindowTitle(QStringLiteral("Select Division"));
    setFont(BoldFont("MS Sans Serif", 16));
    resize(445, 201);

    lblMustSelect =
        Place<QLabel>(this, "Label1", QStringLiteral("Must Select Division To Continue Signon!"));
    lblMustSelect->setFont(BoldFont("System", 16));

    DivListBox = Place<QListWidget>(this, "DivListBox");
    DivListBox->setFont(BoldFont("System", 13));
    DivListBox->setMinimumSize(401, 89);
    DivListBox->setUniformItemSizes(true);
    DivListBox->setSelectionMode(QAbstractItemView::SingleSelection);

    btnOK = Place<QPushButton>(this, "btnOK", QStringLiteral("&OK"));
    btnOK->setDefault(true);
    btnCancel = Place<QPushButton>(this, "btnCancel", QStringLiteral("&Cancel"));
    btnHelp = Place<QPushButton>(this, "btnHelp", QStringLiteral("&Help"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnHelp);
    buttons->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblMustSelect);
    layout->addWidget(DivListBox, 1); // the list grows with the window
    layout->addLayout(buttons);

    connect(btnOK, &QPushButton::clicked, this, [this] { ui::Guarded([this] { btnOKClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this,
            [this] { ui::Guarded([this] { btnCancelClick(); }); });
    connect(btnHelp, &QPushButton::clicked, this,
            [this] { ui::Guarded([this] { btnHelpClick(); }); });
    // The list's own double-click signal comes only for an entry; a double click on empty space
    // must act as OK as well (and say that nothing was chosen).
    DivListBox->viewport()->installEventFilter(this);
    // Two filters are needed: mouse events of a scrolling widget arrive at its viewport, key
    // presses at the list itself.
    DivListBox->installEventFilter(this);
}

bool TSelDivForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == DivListBox->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        ui::Guarded([this] { btnOKClick(); });
        // The event is consumed, so the list does not handle the same double click again after the
        // window may have been accepted.
        return true;
    }
    // The list's cursor sits on the first row even when nothing is selected, so Down would
    // select the second entry and Up or Home none: a first key selects the first entry.
    if (watched == DivListBox && event->type() == QEvent::KeyPress &&
        DivListBox->selectedItems().isEmpty() && DivListBox->count() > 0) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Down || key == Qt::Key_Up || key == Qt::Key_Home) {
            // Makes the first row both current and selected; later keys find a selection and go to
            // the list's normal handling.
            DivListBox->setCurrentRow(0);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TSelDivForm::FormCreate(const std::vector<DivisionEntry>& divisions) {
    selected_.clear();
    std::string defaultEntry;
    TextList entries;
    for (const DivisionEntry& division : divisions) {
        std::string entry = division.ListText();
        // The default is remembered by its text, because sorting moves it away from its place in
        // the reply.
        if (division.IsDefault)
            defaultEntry = entry; // a later default replaces an earlier one
        entries.Add(std::move(entry));
    }
    entries.Sort();
    // Copied after sorting and before the rows are added, so row n shows entries_[n]; btnOKClick
    // relies on this. Sorting the widget by itself would break the match.
    entries_ = entries.Lines();
    for (const std::string& entry : entries_)
        DivListBox->addItem(ToQString(entry));
    for (int i = 0; i < DivListBox->count(); ++i)
        DivListBox->item(i)->setSizeHint(QSize(0, 16));
    // With no default nothing is selected, and OK then asks for a choice instead of taking the
    // first row. For example, if the default sorts to third place, IndexOf gives 2 and row 2 is
    // selected.
    if (!defaultEntry.empty()) {
        const int row = entries.IndexOf(defaultEntry);
        if (row >= 0)
            DivListBox->setCurrentRow(row);
    }
    DivListBox->setFocus();
}

void TSelDivForm::btnOKClick() {
    const QList<QListWidgetItem*> selected = DivListBox->selectedItems();
    if (selected.isEmpty()) {
        // The window stays open after the message, so the user can still choose or cancel.
        ui::ShowMessage("A Division was not selected!");
        return;
    }
    // The text is taken from entries_ by row, not read back from the widget, so the caller gets
    // exactly the string that was listed. It must be stored before accept ends the modal loop.
    selected_ = entries_[static_cast<std::size_t>(DivListBox->row(selected.first()))];
    accept();
}

void TSelDivForm::btnCancelClick() {
    // selected_ is still empty here, which is how the caller sees that no division was chosen.
    reject();
}

void TSelDivForm::btnHelpClick() {
    ui::ShowMessage("Select a division from the list and click OK.  A division must be selected "
                    "in order to continue with your signon.  To abort process click on Cancel but "
                    "signon will NOT be completed.");
}

} // namespace orvek
