/*
 * Shows the history's rows in a read-only table, newest first, and offers to send the selected one
 * again or to open the archive folder. The table is filled once, in the constructor, but acting on
 * a row reads it afresh from the history through its id in the hidden first column. Sending again
 * only checks the archived file against its name, keeps the row in chosen_ and accepts the dialog;
 * the upload itself is not done here. The history is held by reference and must outlive the
 * window.
 */
#include "app/UploadHistoryWindow.h"

#include "app/InvoiceArchive.h"
#include "app/InvoiceCheck.h"
#include "platform/Drives.h"
#include "platform/Ui.h"
#include "platform/qt/QtUi.h"

#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include <sys/stat.h>

namespace orvek::app {

namespace {

// The columns the window shows, in its order; the first (the row's id) stays hidden.
struct Column {
    // Goes into the SELECT as it stands, so it has to be a column of the uploads table.
    const char* sql;
    const char* header;
};
// The id has to stay first: the constructor hides column 0 and SelectedRow reads the row's id from
// it. The others can be reordered freely, as the query and the headers are both built from this
// list.
constexpr Column kColumns[] = {
    {"id", "Id"},
    {"started", "Started"},
    {"outcome", "Outcome"},
    {"invoice", "Invoice"},
    {"purchase_order", "Purchase order"},
    {"lines", "Lines"},
    {"host", "Server"},
    {"port", "Port"},
    {"user_name", "User"},
    {"user_number", "User number"},
    {"step", "Step"},
    {"detail", "Detail"},
    {"ended", "Ended"},
    {"bytes", "Bytes"},
    {"crc32", "CRC-32"},
    {"integrity_value", "Integrity value"},
    {"archive_path", "Archived file"},
};

bool OpenWithTheDesktop(const std::string& folder) {
    return QDesktopServices::openUrl(
        QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(folder))));
}

// One opener for the whole process, created at first use and shared by every window; the reference
// lets SetFolderOpener replace it.
UploadHistoryWindow::FolderOpener& Opener() {
    static UploadHistoryWindow::FolderOpener opener = OpenWithTheDesktop;
    return opener;
}

// Plain text keeps file names and server texts that contain markup characters from being rendered
// as rich text. Returns only once the box is closed.
void Tell(QWidget* parent, const QString& text) {
    QMessageBox box(parent);
    box.setWindowTitle(ToQString(ui::ApplicationTitle()));
    box.setIcon(QMessageBox::Warning);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

} // namespace

UploadHistoryWindow::UploadHistoryWindow(UploadHistory& history, QWidget* parent)
    : QDialog(parent), history_(history) {
    setObjectName(QStringLiteral("UploadHistoryWindow"));
    setWindowTitle(QStringLiteral("Upload History"));
    // Room for its columns, within the screen, so that its buttons stay in reach.
    QSize size(900, 380);
    // Uses the parent's screen, or the primary one without a parent. On an available area of 800
    // by 600 the limit is 720 by 540, so the window becomes 720 by 380.
    if (const QScreen* screen =
            parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() * 0.9);
    resize(size);

    auto* layout = new QVBoxLayout(this);
    notice_ = new QLabel(this);
    notice_->setObjectName(QStringLiteral("lblNotice"));
    notice_->setTextFormat(Qt::PlainText);
    notice_->setWordWrap(true);
    layout->addWidget(notice_);

    HistoryView = new QTableView(this);
    HistoryView->setObjectName(QStringLiteral("HistoryView"));
    HistoryView->setSelectionBehavior(QAbstractItemView::SelectRows);
    HistoryView->setSelectionMode(QAbstractItemView::SingleSelection);
    HistoryView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    HistoryView->verticalHeader()->hide();
    HistoryView->setWordWrap(false);
    layout->addWidget(HistoryView);

    model_ = new QSqlQueryModel(this);
    const QSqlDatabase db = history_.Database();
    if (db.isValid()) {
        QStringList columns;
        for (const Column& c : kColumns)
            columns << QString::fromLatin1(c.sql);
        model_->setQuery(QSqlQuery(
            QStringLiteral("SELECT %1 FROM uploads ORDER BY id DESC").arg(columns.join(u", ")),
            db));
        // Every row at once: the view's row count is then the history's.
        while (model_->canFetchMore())
            model_->fetchMore();
    }
    // Has to follow setQuery: the model refuses a header for a column it does not have, so without
    // an open history these calls change nothing.
    for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i)
        model_->setHeaderData(i, Qt::Horizontal, QString::fromLatin1(kColumns[i].header));
    HistoryView->setModel(model_);
    HistoryView->hideColumn(0);
    HistoryView->resizeColumnsToContents();
    // An open history that cannot be written still shows its rows, with this notice above them.
    if (!db.isValid() || !history_.Writable())
        notice_->setText(QStringLiteral("The upload history %1 is not being kept in this run: "
                                        "the messages view says why.")
                             .arg(QFile::decodeName(QByteArray::fromStdString(history_.Path()))));
    else
        notice_->hide();

    auto* buttons = new QHBoxLayout;
    btnSendAgain = new QPushButton(QStringLiteral("Send Again"), this);
    btnSendAgain->setObjectName(QStringLiteral("btnSendAgain"));
    btnOpenArchive = new QPushButton(QStringLiteral("Open Archive Folder"), this);
    btnOpenArchive->setObjectName(QStringLiteral("btnOpenArchive"));
    btnClose = new QPushButton(QStringLiteral("Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    buttons->addWidget(btnSendAgain);
    buttons->addWidget(btnOpenArchive);
    buttons->addStretch();
    buttons->addWidget(btnClose);
    layout->addLayout(buttons);

    connect(btnSendAgain, &QPushButton::clicked, this,
            [this] { ui::Guarded([this] { SendAgainClick(); }); });
    connect(btnOpenArchive, &QPushButton::clicked, this,
            [this] { ui::Guarded([this] { OpenArchiveClick(); }); });
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    // Connected after setModel, because setting a model gives the view a new selection model and a
    // connection to the earlier one would be lost.
    connect(HistoryView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { SelectionChanged(); });
    if (model_->rowCount() > 0)
        HistoryView->selectRow(0);
    // Called directly as well, since an empty table never changes its selection and the button
    // would stay enabled.
    SelectionChanged();
}

UploadHistoryWindow::~UploadHistoryWindow() = default;

// An empty opener brings back the desktop's own. The change applies to windows already open too.
void UploadHistoryWindow::SetFolderOpener(FolderOpener opener) {
    Opener() = opener ? std::move(opener) : OpenWithTheDesktop;
}

// Looks the row up by id instead of using the table's values, so a stage written since the window
// opened is seen. Empty when nothing is selected or the row cannot be read.
std::optional<UploadAttempt> UploadHistoryWindow::SelectedRow() const {
    const QModelIndexList rows = HistoryView->selectionModel()->selectedRows(0);
    if (rows.isEmpty())
        return std::nullopt;
    return history_.Find(model_->data(rows.front()).toLongLong());
}

// Only asks whether a path was recorded; whether the file is still there and fits its name is
// checked at the click.
void UploadHistoryWindow::SelectionChanged() {
    const auto row = SelectedRow();
    btnSendAgain->setEnabled(row && !row->archivePath.empty());
}

// Returns the reason for refusing, or nothing when the row may be sent again. The checks run from
// the file's existence to its name to its size, so the first one that fails gives the message.
std::optional<std::string> UploadHistoryWindow::WhyNotSendAgain(const UploadAttempt& row) {
    struct stat st {};
    if (row.archivePath.empty() || ::stat(row.archivePath.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode))
        return "The archived file " + drives::Shown(row.archivePath) +
               " is no longer there. Nothing is sent.";
    // The name it was found under, checked against the archived file as it lies on the disk.
    const InvoiceNamePieces name = ReadInvoiceName(row.invoice, CheckFlavour::Search);
    // A name whose order number has 13 characters is refused with "(13)" in the message.
    if (name.purchaseOrder.size() != 14)
        return "The invoice's name " + row.invoice + " fails its check: PO ID# not valid length " +
               "of 14. (" + std::to_string(name.purchaseOrder.size()) + ") Nothing is sent.";
    // The check value is computed from the file's size alone. The limit is tested first, so
    // InvoiceCheckValue is not called for a larger file.
    if (st.st_size > kLargestCheckableInvoice ||
        name.value != InvoiceCheckValue(static_cast<std::int64_t>(st.st_size)))
        return "The archived file " + drives::Shown(row.archivePath) +
               " fails the security check of its name " + row.invoice + ". Nothing is sent.";
    return std::nullopt;
}

// The file is checked at the moment of the click, since it may have been moved or changed while
// the window was open. On a refusal the dialog stays open for another choice.
void UploadHistoryWindow::SendAgainClick() {
    const auto row = SelectedRow();
    if (!row)
        return;
    if (const auto why = WhyNotSendAgain(*row)) {
        Tell(this, ToQString(*why));
        return;
    }
    // Stored before accept(), so that whoever reacts to the dialog's acceptance already finds the
    // row.
    chosen_ = row;
    accept();
}

// Opens the shelf for sent files whichever row is selected. The folder is created first, so that
// it can be opened before anything has been archived.
void UploadHistoryWindow::OpenArchiveClick() {
    const std::string folder = ShelfFolder(Shelf::Sent);
    int err = 0;
    MakeFolders(folder, err);
    // Without a file manager nothing would happen at all: say where the folder is.
    if (!Opener()(folder))
        Tell(this, QStringLiteral("The archive folder %1 could not be opened here. Open it with a "
                                  "file manager.")
                       .arg(QFile::decodeName(QByteArray::fromStdString(folder))));
}

} // namespace orvek::app
