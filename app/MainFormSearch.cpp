// The search of other drives: a drive list, a folder list and the invoice files of the open
// folder; a double click in the file list checks the open folder.

#include "app/FileCopyAnimation.h"
#include "app/FolderListing.h"
#include "app/MainForm.h"
#include "platform/Drives.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "platform/Ui.h"
#include "platform/qt/QtUi.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>

#include <algorithm>
#include <optional>
#include <unistd.h>

namespace orvek::app {

namespace {

constexpr int kPathRole = Qt::UserRole;

// "C:\a\b" -> "C:\", "C:\a", "C:\a\b".
std::vector<std::string> PathSteps(const std::string& windowsFolder) {
    std::vector<std::string> steps{windowsFolder.substr(0, 3)};
    std::size_t at = 3;
    while (at < windowsFolder.size()) {
        std::size_t next = windowsFolder.find('\\', at);
        if (next == std::string::npos)
            next = windowsFolder.size();
        steps.push_back(windowsFolder.substr(0, next));
        at = next + 1;
    }
    return steps;
}

std::string RootOf(char letter) {
    return std::string(1, letter) + ":\\";
}

} // namespace

void TForm1::CreateSearchControls() {
    folderList->setHeaderHidden(true);
    folderList->setRootIsDecorated(false);
    folderList->setItemsExpandable(false);
    folderList->setIndentation(12);
    folderList->setExpandsOnDoubleClick(false);
    connect(folderList, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        ui::Guarded([this, item] { DirectoryListBox1DblClick(item); });
    });
    fileList->setModel(fileNames_);
    fileList->setUniformItemSizes(true);
    fileList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(fileList, &QListView::doubleClicked, this,
            [this] { ui::Guarded([this] { FileListBox1DblClick(); }); });
    // A double click on the list's empty part checks the folder as well.
    fileList->viewport()->installEventFilter(this);
    connect(driveList, &QComboBox::activated, this,
            [this](int index) { ui::Guarded([this, index] { DriveComboBox1Change(index); }); });
    // The lists are filled when the search opens: a start-up does not read the folder it starts
    // in, however many files it holds.
}

void TForm1::FillDriveList() {
    if (driveList->count() > 0)
        return;
    for (const drives::Drive& d : drives::Drives())
        driveList->addItem(QString(QLatin1Char(d.letter)) + QStringLiteral(":"),
                           QString(QLatin1Char(d.letter)));
}

void TForm1::OpenStartFolder() {
    if (searchStarted_)
        return;
    searchStarted_ = true;
    FillDriveList();
    // The process's current folder, on its drive; else the root of the first drive that can be
    // read, so that a drive whose folder is missing does not leave the lists empty.
    std::vector<std::string> starts;
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr)
        if (std::optional<std::string> here = drives::ToWindows(cwd))
            starts.push_back(*here);
    for (int i = 0; i < driveList->count(); ++i)
        starts.push_back(RootOf(driveList->itemData(i).toString().at(0).toLatin1()));
    for (const std::string& start : starts) {
        try {
            OpenSearchFolder(start);
            break;
        } catch (const Exception&) {
            // Shown empty if none opens; choosing a drive or folder reports what cannot be read.
        }
    }
}

void TForm1::OpenSearchFolder(const std::string& windowsFolder) {
    FillDriveList();
    FolderListing listing = ReadFolder(windowsFolder, "*$*.dat");
    searchStarted_ = true;

    searchFolder_ = windowsFolder;
    const char letter = UpperChar(windowsFolder[0]);
    auto known = std::find_if(driveFolders_.begin(), driveFolders_.end(),
                              [letter](const auto& d) { return d.first == letter; });
    if (known == driveFolders_.end())
        driveFolders_.emplace_back(letter, windowsFolder);
    else
        known->second = windowsFolder;
    const int index = driveList->findData(QString(QLatin1Char(letter)));
    if (index >= 0)
        driveList->setCurrentIndex(index);

    folderList->clear();
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
    QTreeWidgetItem* parent = nullptr;
    for (const std::string& step : PathSteps(windowsFolder)) {
        const std::string shown = parent == nullptr ? step : step.substr(step.rfind('\\') + 1);
        auto* item =
            parent == nullptr ? new QTreeWidgetItem(folderList) : new QTreeWidgetItem(parent);
        item->setText(0, ToQString(shown));
        item->setIcon(0, open);
        item->setData(0, kPathRole, ToQString(step));
        parent = item;
    }
    for (const std::string& name : listing.subfolders) {
        auto* item = new QTreeWidgetItem(parent);
        item->setText(0, ToQString(name));
        item->setIcon(0, closed);
        item->setData(0, kPathRole, ToQString(drives::JoinPath(windowsFolder, name)));
    }
    folderList->expandAll();
    folderList->setCurrentItem(parent);

    fileNames_->SetNames(std::move(listing.files));
}

void TForm1::FindInvoice1Click() {
    emit CommandInvoked(QStringLiteral("FindInvoice1"));
    OpenStartFolder();
    folderList->show();
    driveList->show();
    fileList->show();
    searchPrompt->setText(QStringLiteral("Select the drive or folder to search"));
    searchPrompt->show();
    HideMade({uploadStatus, cancelButton, invoiceLines, copyAnimation, messages,
              socketErrorList.IfMade()});
}

void TForm1::DriveComboBox1Change(int index) {
    const char letter = driveList->itemData(index).toString().at(0).toLatin1();
    std::string folder = RootOf(letter);
    for (const auto& [known, last] : driveFolders_)
        if (known == letter)
            folder = last;
    const QString before =
        searchFolder_.empty() ? QString() : QString(QLatin1Char(searchFolder_[0]));
    try {
        OpenSearchFolder(folder);
    } catch (const Exception&) {
        // The drive cannot be read: the lists stay on the folder they showed.
        driveList->setCurrentIndex(driveList->findData(before));
        throw;
    }
}

void TForm1::DirectoryListBox1DblClick(QTreeWidgetItem* item) {
    if (item != nullptr)
        OpenSearchFolder(FromQString(item->data(0, kPathRole).toString()));
}

void TForm1::FileListBox1DblClick() {
    // A check inside a running upload could delete or send another file.
    if (uploadRunning_)
        return;
    const std::string folder = searchFolder_;
    HideMade({folderList.IfMade(), driveList.IfMade(), fileList.IfMade(), searchPrompt,
              uploadStatus, cancelButton, invoiceLines, copyAnimation, socketErrorList.IfMade()});
    CheckFailed = 0;
    messages->show();
    messages->clear();
    CheckInvoiceFile(*this, CheckFlavour::Search, folder);
}

} // namespace orvek::app
