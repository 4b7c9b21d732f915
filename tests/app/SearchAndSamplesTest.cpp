// The search of other drives, the sample commands and the error list, on temporary drives.

#include "app/MainForm.h"
#include "app/SampleInvoice.h"
#include "platform/Ui.h"
#include "tests/app/UploadTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include <sys/inotify.h>
#include <unistd.h>

using namespace orvek;
using namespace orvek::app;
using orvek::test::Lines;
using orvek::test::TempDrive;

namespace {

// Exercises the search view, the sample commands and the error list of TForm1 on temporary folders
// that stand for drives. A search test opens a folder, double-clicks in the file list and reads
// the outcome from the memo lines, the files left on the drive and the paths caught by
// UploadRecorder. The sample tests send shortcut keys, with a SaveDialogAnswer built beforehand
// because the save dialog blocks the call that opens it. Paths appear in two spellings: host paths
// for preparing and checking files, and "C:\" paths for what the form is given and reports.
constexpr char kPassing[] = "20041234567891$RTQ349AV.DAT";
// The memo after a file has failed the check; a test that expects these lines also expects the
// file to be gone.
const QStringList kFailed =
    Lines({"THE INVOICE FILE IS ON THE COMPUTER", "THE INVOICE FILE HAS FAILED THE SECURITY CHECK",
           " ", "THE INVOICE FILE HAS NOW BEEN DELETED.", "PLEASE DOWNLOAD THE ORDER AGAIN."});

// Records the uploads that a passing check starts, in place of the upload.
struct UploadRecorder {
    // The stored procedure captures this, so a recorder must stay where it was built and must not
    // be copied or moved.
    UploadRecorder() {
        TForm1::SetUploadProcedure([this](TForm1& form) { paths.push_back(form.InvoicePath); });
    }
    // The procedure belongs to the class, not to a form; left in place it would write through a
    // dead pointer at the next passing check.
    ~UploadRecorder() { TForm1::SetUploadProcedure(nullptr); }
    std::vector<std::string> paths;
};

// Reading through the model lets one helper serve both the file list and the error list.
QStringList Texts(const QListView& list) {
    QStringList out;
    for (int i = 0; i < list.model()->rowCount(); ++i)
        out << list.model()->index(i, 0).data().toString();
    return out;
}

// The folder list, each entry indented by its depth.
QStringList Folders(const QTreeWidget& tree) {
    QStringList out;
    // A std::function, since the lambda calls itself by name. Depth starts at 0 for the drive, so
    // "C:\" gets no indent, a folder in it one space and a subfolder of that two.
    std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
        out << QString(depth, QLatin1Char(' ')) + item->text(0);
        for (int i = 0; i < item->childCount(); ++i)
            walk(item->child(i), depth + 1);
    };
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
        walk(tree.topLevelItem(i), 0);
    return out;
}

// A double click on a file of the list, or on its empty part when there is no such row.
void DoubleClickFile(TForm1& form, int row) {
    QListView* list = form.fileList;
    // For an existing row the view's signal is emitted directly, without working out where the row
    // is painted.
    if (row < list->model()->rowCount()) {
        emit list->doubleClicked(list->model()->index(row, 0));
        return;
    }
    // Two pixels inside the bottom right corner of the viewport, which no row covers when the list
    // is empty.
    const QPointF at(list->viewport()->width() - 2, list->viewport()->height() - 2);
    QMouseEvent click(QEvent::MouseButtonDblClick, at, list->viewport()->mapToGlobal(at),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // Item views take mouse events on their viewport, and sendEvent delivers at once, so the
    // caller can check the result straight away.
    QApplication::sendEvent(list->viewport(), &click);
}

// The control as the user sees it: no other control of the window covers any part of it.
void ExpectUncovered(TForm1& form, const QWidget* control) {
    QCoreApplication::processEvents(); // the window fits its controls after a view change
    // The probes lie three pixels inside the edges. The geometry is in the parent's coordinates,
    // so the control must be a direct child of the central widget for childAt() to be asked about
    // the same points.
    const QRect inner = control->geometry().adjusted(3, 3, -3, -3);
    for (const QPoint p : {inner.topLeft(), inner.topRight(), inner.center(), inner.bottomLeft(),
                           inner.bottomRight()}) {
        const QWidget* top = form.centralWidget()->childAt(p);
        // In a scrolling control childAt() finds the viewport, a child of the control, hence
        // isAncestorOf. A null result fails both tests and is printed as "nothing".
        EXPECT_TRUE(top == control || control->isAncestorOf(top))
            << control->objectName().toStdString() << " at " << p.x() << "," << p.y() << ": "
            << (top ? top->objectName().toStdString() : "nothing");
    }
}

// Gives each test a shown form with the search already open on drive C:, whose root holds two
// plain folders and one that starts with a dot.
class Search : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(drive.Dir().File("Orders/2004"));
        std::filesystem::create_directories(drive.Dir().File("archive"));
        std::filesystem::create_directories(drive.Dir().File(".cache"));
        // Built here and not as a plain member, so that the folders exist before the form does.
        form = std::make_unique<TForm1>();
        form->show();
        form->findInvoiceItem->trigger();
    }
    // Declared before the form, so that it is destroyed after it and the drive stays in place for
    // the form's whole life.
    TempDrive drive;
    std::unique_ptr<TForm1> form;
};

TEST_F(Search, ShowsTheDrivesFoldersAndInvoiceFiles) {
    EXPECT_EQ(form->searchPrompt->text(), "Select the drive or folder to search");
    // The element type is spelled out because the members have different types, from which a
    // braced list could not deduce one.
    for (QWidget* w : std::initializer_list<QWidget*>{form->driveList, form->folderList,
                                                      form->fileList, form->searchPrompt})
        EXPECT_FALSE(w->isHidden()) << w->objectName().toStdString();
    for (QWidget* w :
         std::initializer_list<QWidget*>{form->messages, form->uploadStatus, form->cancelButton,
                                         form->invoiceLines, form->socketErrorList})
        EXPECT_TRUE(w->isHidden()) << w->objectName().toStdString();
    EXPECT_EQ(form->driveList->currentText(), "C:");
    EXPECT_EQ(form->SearchFolder(), "C:\\");
    // Sorted without regard to case, since by byte value "Orders" would come before "archive". The
    // folder .cache is left out.
    EXPECT_EQ(Folders(*form->folderList), Lines({"C:\\", " archive", " Orders"}));

    drive.Put("Orders/b$RTQ1AV.dat", "x");
    drive.Put("Orders/A$RTQ1AV.DAT", "x");
    drive.Put("Orders/readme.txt", "x");
    drive.Put("Orders/nodollar.DAT", "x");
    // A folder whose name would suit an invoice file: it must show up among the folders and not
    // among the files.
    std::filesystem::create_directories(drive.Dir().File("Orders/dir$x.DAT"));
    // Row 1, because "archive" sorts before "Orders".
    QTreeWidgetItem* orders = form->folderList->topLevelItem(0)->child(1);
    emit form->folderList->itemDoubleClicked(orders, 0);
    EXPECT_EQ(form->SearchFolder(), "C:\\Orders");
    // The tree holds the path to the open folder and that folder's subfolders; the sibling
    // "archive" is no longer listed.
    EXPECT_EQ(Folders(*form->folderList), Lines({"C:\\", " Orders", "  2004", "  dir$x.DAT"}));
    // The extension matches in either case; readme.txt has the wrong one and nodollar.DAT lacks
    // the dollar sign.
    EXPECT_EQ(Texts(*form->fileList), Lines({"A$RTQ1AV.DAT", "b$RTQ1AV.dat"}));
    // Back up through the path.
    emit form->folderList->itemDoubleClicked(form->folderList->topLevelItem(0), 0);
    EXPECT_EQ(form->SearchFolder(), "C:\\");
}

TEST_F(Search, ADoubleClickChecksTheFirstFileOfTheOpenFolder) {
    const std::string sample = SampleInvoiceText();
    struct Case {
        std::vector<const char*> files;
        int clicked;
        QStringList lines;
        // Files that must still be in the folder after the check.
        std::vector<const char*> left;
        bool uploads;
    };
    const Case cases[] = {
        // The first by name is checked, whichever was double-clicked.
        {{"b0041234567891$RTQ349AV.DAT", "A0041234567891$RTQ1FV.DAT"},
         0,
         kFailed,
         {"b0041234567891$RTQ349AV.DAT"},
         false},
        // Markers in small letters pass the search.
        {{"20041234567891$rtq349av.DAT"},
         0,
         Lines({"THE INVOICE FILE IS ON THE COMPUTER"}),
         {"20041234567891$rtq349av.DAT"},
         true},
        // An empty file list still checks the folder.
        {{},
         0,
         Lines({"Unable to find an invoice file.", " ",
                "Please check to ensure file was downloaded to the \"C:\\\" drive.",
                "Or, select the find invoice option under the file menu to search",
                "other drives for the missing file."}),
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.join('|').toStdString());
        // The distance from the start of the array is the case's index, so the cases use case0,
        // case1 and case2 and never see each other's files.
        const std::string folder = "case" + std::to_string(&c - cases);
        std::filesystem::create_directories(drive.Dir().File(folder));
        for (const char* f : c.files)
            drive.Put(folder + "/" + f, sample);
        // The previous case ended in the messages view with the file list hidden, so the search
        // has to be opened again.
        form->findInvoiceItem->trigger();
        form->OpenSearchFolder("C:\\" + folder);
        UploadRecorder uploads;
        // With clicked at 0 and two files this gives 1 % 2 = 1, the row of the "b" file, while the
        // check must still take the "A" file. With one file it gives 1 % 1 = 0. With none, row 0
        // does not exist and the click lands on the empty list.
        DoubleClickFile(*form,
                        c.files.empty() ? 0 : (c.clicked == 0 ? 1 : 0) % int(c.files.size()));
        EXPECT_EQ(form->MemoLines(), c.lines);
        EXPECT_FALSE(form->messages->isHidden());
        EXPECT_TRUE(form->fileList->isHidden());
        for (const char* f : c.left)
            EXPECT_TRUE(drive.Has(folder + "/" + f)) << f;
        EXPECT_EQ(uploads.paths.size(), c.uploads ? 1u : 0u);
        // The cancel button appears when nothing was found and stays hidden when there was a file
        // to check, whether it passed or failed.
        EXPECT_EQ(form->cancelButton->isHidden(), !c.files.empty());
    }
}

TEST_F(Search, ADeepFolderIsSearchedWhereItIs) {
    std::string path;
    std::string windows = "C:";
    // Ten parts of 29 characters and thirty of 30, separators included, make a path of 1190
    // characters, far above the 260 of the classic Windows limit.
    for (int i = 0; i < 40; ++i) {
        path += "level" + std::to_string(i) + "-of-a-long-folder-path/";
        windows += "\\level" + std::to_string(i) + "-of-a-long-folder-path";
    }
    drive.Put(path + kPassing, SampleInvoiceText());
    form->OpenSearchFolder(windows);
    UploadRecorder uploads;
    DoubleClickFile(*form, 0);
    ASSERT_EQ(uploads.paths.size(), 1u);
    // The upload must get the full path in its Windows spelling, neither shortened nor replaced by
    // a copy elsewhere.
    EXPECT_EQ(uploads.paths[0], windows + "\\" + kPassing);
}

// Counts the times a folder is opened for reading (inotify), and runs in it meanwhile.
class FolderReads {
public:
    // The watch is set before the working directory changes, and previous_ was saved by then. The
    // form under test takes its starting folder from the working directory.
    explicit FolderReads(const std::string& folder)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), previous_(std::filesystem::current_path()) {
        inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ONLYDIR);
        std::filesystem::current_path(folder);
    }
    // Leaves the folder before the drive that holds it is removed, so an object of this class must
    // be declared after its drive.
    ~FolderReads() {
        std::filesystem::current_path(previous_);
        ::close(fd_);
    }
    // A copy would close the same descriptor and restore the working directory a second time.
    FolderReads(const FolderReads&) = delete;
    FolderReads& operator=(const FolderReads&) = delete;

    // The folder's openings since the last call.
    int Take() {
        int opened = 0;
        // The buffer is read as inotify_event records, so it needs their alignment.
        alignas(inotify_event) char buf[4096];
        // The descriptor does not block: once the queue is empty, read() returns -1 and the loop
        // ends. Draining it is what makes the next call start from zero.
        for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;)
            for (char* at = buf; at < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(at);
                // Opening an entry inside the folder is reported on the same watch, but with the
                // entry's name, so len is above 0. A length of 0 means the folder itself.
                opened += (e->mask & IN_OPEN) != 0 && e->len == 0;
                // Records vary in size, as the name of len bytes follows the fixed part.
                at += sizeof(inotify_event) + e->len;
            }
        return opened;
    }

private:
    int fd_;
    std::filesystem::path previous_;
};

TEST(SearchStart, TheFolderItStartsInIsReadOnceWhenTheSearchOpens) {
    TempDrive drive;
    for (const char* name : {"b$RTQ1AV.DAT", "A$RTQ1AV.dat", "c$RTQ1AV.DAT", "notes.txt"})
        drive.Put(std::string("work/") + name, "x");
    std::filesystem::create_directories(drive.Dir().File("work/sub"));
    // Must come before the form, which is to find "work" as the working directory and have its
    // openings counted from the start.
    FolderReads reads(drive.Dir().File("work"));
    TForm1 form;
    form.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(reads.Take(), 0) << "start-up read the folder it starts in";
    // Using fileList makes the lists, yet they must stay empty until the search is opened.
    EXPECT_EQ(form.fileList->model()->rowCount(), 0);
    EXPECT_EQ(form.driveList->count(), 0);

    form.findInvoiceItem->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(reads.Take(), 1) << "the folder and file lists read the folder once";
    // The working directory, seen through the drive that contains it.
    EXPECT_EQ(form.SearchFolder(), "C:\\work");
    EXPECT_EQ(Texts(*form.fileList), Lines({"A$RTQ1AV.dat", "b$RTQ1AV.DAT", "c$RTQ1AV.DAT"}));
    EXPECT_EQ(Folders(*form.folderList), Lines({"C:\\", " work", "  sub"}));

    form.findInvoiceItem->trigger(); // opened again: the lists stay as they are
    EXPECT_EQ(reads.Take(), 0);
}

TEST(SearchDrives, ADriveThatCannotBeReadIsReportedAndTheViewStays) {
    orvek::test::TempDir c;
    // Drives are given as letter=folder, separated by semicolons. The second letter is small here
    // but must be shown as "D:", and its folder is never created.
    orvek::test::ScopedEnv drives("ORVEK_DRIVES", "C=" + c.Path() + ";d=" + c.File("gone"));
    TForm1 form;
    form.findInvoiceItem->trigger();
    // A drive with a missing folder is still offered; the failure comes when it is chosen.
    ASSERT_EQ(form.driveList->count(), 2);
    EXPECT_EQ(form.driveList->itemText(1), "D:");
    ui::ClearShownMessageBoxes();
    ui::QueueAnswer(ui::Answer::Ok);
    emit form.driveList->activated(1);
    ASSERT_EQ(ui::ShownMessageBoxes().size(), 1u);
    EXPECT_EQ(ui::ShownMessageBoxes()[0].text,
              "Cannot read folder \"D:\\\". No such file or directory");
    EXPECT_EQ(form.SearchFolder(), "C:\\");
    EXPECT_EQ(form.driveList->currentText(), "C:");
    EXPECT_FALSE(form.folderList->isHidden());
}

// Drives the save dialog: records what it offers, then chooses a path (or cancels with "").
struct SaveDialogAnswer {
    // The handler captures this and runs later, when the dialog opens, so the object must still be
    // alive and in the same place then. The choice is captured by value.
    explicit SaveDialogAnswer(std::string choice) {
        orvek::test::WhenModal([this, choice](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            // The four values are recorded before anything is selected, since selectFile() would
            // change what the dialog offered.
            title = dialog->windowTitle();
            folder = dialog->directory().absolutePath();
            name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
            filter = dialog->selectedNameFilter();
            if (choice.empty()) {
                dialog->reject();
                return;
            }
            dialog->selectFile(QString::fromStdString(choice));
            // accept() is a protected slot of QFileDialog, so it is invoked by name.
            QMetaObject::invokeMethod(dialog, "accept");
        });
    }
    QString title, folder, name, filter;
};

TEST(Samples, Test1WritesTheSampleAndArmsTheUpload) {
    TempDrive drive;
    TForm1 form;
    form.DispatchShortcut(QKeySequence(Qt::CTRL | Qt::Key_F1));
    EXPECT_EQ(form.MemoLines(),
              Lines({"A sample invoice file has been placed on the \"C:\\\" drive.",
                     "Use the upload option under the file menu to transfer the",
                     "test invoice file to ORVEK.", "",
                     "The name of the file is 20041234567891$RTQ349FV.DAT"}));
    EXPECT_EQ(orvek::test::ReadFile(drive.Dir().File("20041234567891$RTQ349FV.DAT")),
              SampleInvoiceText());
    EXPECT_EQ(form.InvoicePath, "C:\\20041234567891$RTQ349FV.DAT");
    EXPECT_TRUE(form.uploadItem->isVisible());
    EXPECT_TRUE(TForm1::ItemEnabled(form.uploadItem));
    // TEST1 swaps the two commands: with the sample's path already in InvoicePath, the upload
    // opens up and the search closes.
    EXPECT_FALSE(TForm1::ItemEnabled(form.findInvoiceItem));
    EXPECT_EQ(form.sampleLines->count(), 24);
}

// The sample commands leave the search and the error list up; their message lies over both.
TEST(Samples, TheirMessageCanBeReadOverTheSearchAndTheErrorList) {
    for (const Qt::Key key : {Qt::Key_F1, Qt::Key_F2, Qt::Key_F3}) {
        TempDrive drive;
        TForm1 form;
        form.findInvoiceItem->trigger();
        form.errorMessagesItem->trigger();
        // Empty for TEST1, which opens no dialog and would leave a handler waiting. emplace()
        // builds the answer in place, as its handler holds its address.
        std::optional<SaveDialogAnswer> answer; // TEST2 and TEST3 ask where
        if (key != Qt::Key_F1)
            answer.emplace(drive.Dir().File("20041234567891$RTQ349AV"));
        form.DispatchShortcut(QKeySequence(Qt::CTRL | key));
        ASSERT_TRUE(form.MemoLines().front().startsWith(QStringLiteral("A sample invoice file")));
        EXPECT_FALSE(form.socketErrorList->isHidden());
        ExpectUncovered(form, form.messages);
    }
}

TEST(Samples, Test2AndTest3WriteWhereTheDialogSays) {
    TempDrive drive;
    std::filesystem::create_directories(drive.Dir().File("sub"));
    TForm1 form;
    {
        SaveDialogAnswer answer(""); // cancelled: nothing changes
        form.DispatchShortcut(QKeySequence(Qt::CTRL | Qt::Key_F2));
        EXPECT_EQ(answer.title, "SAMPLE TAVERLON DOWNLOAD");
        EXPECT_EQ(answer.name, "20041234567891$RTQ349AV");
        EXPECT_EQ(answer.folder.toStdString(), drive.Dir().Path());
        EXPECT_EQ(answer.filter, ".DAT");
        EXPECT_EQ(form.MemoLines().size(), 4); // the start-up's not-found lines
    }
    {
        // Chosen without an extension, yet the file written must end in .DAT, as kPassing does.
        SaveDialogAnswer answer(drive.Dir().File("20041234567891$RTQ349AV"));
        form.DispatchShortcut(QKeySequence(Qt::CTRL | Qt::Key_F2));
        EXPECT_EQ(orvek::test::ReadFile(drive.Dir().File(kPassing)), SampleInvoiceText());
        EXPECT_EQ(form.MemoLines(),
                  Lines({"A sample invoice file has been placed on the PC.",
                         "Use the find invoice option under the file menu to search for the",
                         "test invoice file so it can be uploaded into ORVEK."}));
        // The opposite of TEST1: the sample has to be found through the search before it can be
        // uploaded.
        EXPECT_TRUE(TForm1::ItemEnabled(form.findInvoiceItem));
        EXPECT_FALSE(TForm1::ItemEnabled(form.uploadItem));
    }
    {
        // Whatever name is chosen, TEST3 writes its own into the folder chosen.
        SaveDialogAnswer answer(drive.Dir().File("sub/mine.DAT"));
        form.DispatchShortcut(QKeySequence(Qt::CTRL | Qt::Key_F3));
        EXPECT_EQ(answer.folder.toStdString(), drive.Dir().Path()); // the last folder chosen
        EXPECT_TRUE(drive.Has("sub/20041234567891$RTQ145FV.DAT"));
        EXPECT_FALSE(drive.Has("sub/mine.DAT"));
        EXPECT_EQ(form.MemoLines(),
                  Lines({"A sample invoice file has been placed on the PC.",
                         "Use the find invoice option under the file menu to search for the",
                         "test invoice file.", "The file should fail the security check"}));
    }
    {
        SaveDialogAnswer answer("");
        form.DispatchShortcut(QKeySequence(Qt::CTRL | Qt::Key_F2));
        EXPECT_EQ(answer.name, "20041234567891$RTQ145FV.DAT"); // TEST3's name stays
        // TEST3's last choice was "sub", but TEST2's dialog opens in the drive's folder: the name
        // carries over between the two, this folder does not.
        EXPECT_EQ(answer.folder.toStdString(), drive.Dir().Path());
    }
    // The failing sample, searched for: deleted.
    form.findInvoiceItem->trigger();
    // "sub" holds TEST3's file alone, so the double click on row 0 checks that one.
    form.OpenSearchFolder("C:\\sub");
    form.show();
    DoubleClickFile(form, 0);
    EXPECT_EQ(form.MemoLines(), kFailed);
    EXPECT_FALSE(drive.Has("sub/20041234567891$RTQ145FV.DAT"));
}

// Accented names as the file system holds them (UTF-8): the dialog opens in drive C: "Jürgen",
// the samples go into "März", and the search lists the folder and the file by their names.
TEST(Samples, AccentedFoldersAreUsedAsTheyAreNamed) {
    orvek::test::TempDir dir;
    // Written as bytes, so the names do not depend on the encoding of the source: C3 BC is ü and
    // C3 A4 is ä in UTF-8.
    const std::string c = dir.File("J\xC3\xBCrgen");
    std::filesystem::create_directories(c + "/M\xC3\xA4rz");
    orvek::test::ScopedEnv drives("ORVEK_DRIVES", "C=" + c);
    TForm1 form;
    {
        SaveDialogAnswer answer(c + "/M\xC3\xA4rz/20041234567891$RTQ349AV");
        form.DispatchShortcut(QKeySequence(Qt::CTRL | Qt::Key_F2));
        EXPECT_EQ(answer.folder, QString::fromUtf8(c.c_str()));
        EXPECT_EQ(orvek::test::ReadFile(c + "/M\xC3\xA4rz/" + kPassing), SampleInvoiceText());
    }
    {
        SaveDialogAnswer answer(c + "/M\xC3\xA4rz/mine.DAT");
        form.DispatchShortcut(QKeySequence(Qt::CTRL | Qt::Key_F3));
        // TEST3 starts in the folder chosen for TEST2, which shows that the accented path survives
        // being remembered.
        EXPECT_EQ(answer.folder, QString::fromUtf8((c + "/M\xC3\xA4rz").c_str()));
        EXPECT_TRUE(orvek::test::FileExists(c + "/M\xC3\xA4rz/20041234567891$RTQ145FV.DAT"));
    }
    form.findInvoiceItem->trigger();
    form.OpenSearchFolder("C:\\");
    EXPECT_EQ(Folders(*form.folderList), QStringList({"C:\\", QString::fromUtf8(" März")}));
    emit form.folderList->itemDoubleClicked(form.folderList->topLevelItem(0)->child(0), 0);
    // The form's own path holds ä as the single byte E4, as in Latin-1 and Windows-1252, while the
    // file system holds two bytes. The two spellings must not be mixed in comparisons.
    EXPECT_EQ(form.SearchFolder(), "C:\\M\xE4rz");
    EXPECT_EQ(Texts(*form.fileList),
              Lines({"20041234567891$RTQ145FV.DAT", "20041234567891$RTQ349AV.DAT"}));
}

TEST(Samples, ASampleThatCannotBeWrittenIsReported) {
    orvek::test::TempDir dir;
    // The drive's folder does not exist, so creating the sample in it has to fail.
    orvek::test::ScopedEnv drives("ORVEK_DRIVES", "C=" + dir.File("missing"));
    TForm1 form;
    ui::ClearShownMessageBoxes();
    ui::QueueAnswer(ui::Answer::Ok);
    form.DispatchShortcut(QKeySequence(Qt::CTRL | Qt::Key_F1));
    ASSERT_EQ(ui::ShownMessageBoxes().size(), 1u);
    EXPECT_EQ(ui::ShownMessageBoxes()[0].text,
              "Cannot create file \"C:\\20041234567891$RTQ349FV.DAT\". No such file or directory");
    EXPECT_FALSE(TForm1::ItemEnabled(form.uploadItem)); // the steps after the writing did not run
    EXPECT_EQ(form.InvoicePath, "");
}

TEST(ErrorList, HoldsTheSocketErrorsInTheirGroups) {
    TempDrive drive;
    TForm1 form;
    // The use of the member makes the list here, so the count of 0 shows that making it and
    // filling it are separate steps.
    EXPECT_EQ(form.socketErrorList->count(), 0); // a start that never shows it fills nothing
    form.findInvoiceItem->trigger();
    form.errorMessagesItem->trigger();
    EXPECT_FALSE(form.socketErrorList->isHidden());
    EXPECT_TRUE(form.messages->isHidden());
    EXPECT_FALSE(form.folderList->isHidden());   // beside the search view
    ExpectUncovered(form, form.socketErrorList); // and over it, so that it can be read
    const QStringList lines = Texts(*form.socketErrorList);
    ASSERT_EQ(lines.size(), 119);
    EXPECT_EQ(lines.last(), "");
    // Group: name, explanation lines, a separator (none after WSAECONNREFUSED).
    struct Group {
        const char* name;
        const char* opening;
        // The number of explanation lines, without the name and the separator.
        int lines;
    };
    const Group groups[] = {
        {"WSAEACCES", "Permission denied.", 2},
        {"WSAEADDRINUSE", "Address already in use.", 3},
        {"WSAEADDRNOTAVAIL", "Cannot assign requested address.", 2},
        {"WSAEAFNOSUPPORT", "Address family not supported by protocol family.", 3},
        {"WSAEALREADY", "Operation already in progress.", 7},
        {"WSAECONNABORTED", "Software caused connection abort.", 4},
        {"WSAECONNREFUSED", "Connection refused.", 2},
        {"WSAECONNRESET", "Connection reset by peer.", 5},
        {"WSAEDESTADDRREQ", "Destination address required.", 4},
        {"WSAEFAULT", "Bad address.", 2},
        {"WSAEHOSTDOWN", "Host is down.", 2},
        {"WSAEHOSTUNREACH", "No route to host.", 2},
        {"WSAEINPROGRESS", "Operation now in progress.", 2},
        {"WSAEINTR", "Interrupted function call.", 1},
        {"WSAEINVAL", "Invalid argument.", 1},
        {"WSAEISCONN", "A connect request was made on an already connected", 2},
        {"WSAEMFILE", "Too many open files.", 4},
        {"WSAENETDOWN", "Network is down.", 1},
        {"WSAENETUNREACH", "Network is unreachable.", 1},
        {"WSAENOTCONN", "A request to send or receive data was disallowed because", 3},
        {"WSAESHUTDOWN", "A request to send or receive data was disallowed because", 3},
        {"WSAETIMEDOUT", "Connection timed out.", 5},
        {"WSAHOST_NOT_FOUND", "Host not found.", 6},
        {"WSASYSCALLFAILURE", "System call failure.", 1},
        {"WSASYSNOTREADY", "Network subsystem is unavailable.", 1},
    };
    int at = 0;
    for (const Group& g : groups) {
        // Stops the test before an index runs past the end if the list is shorter than the table
        // says.
        ASSERT_LT(at + g.lines, lines.size()) << g.name;
        EXPECT_EQ(lines[at], g.name);
        EXPECT_TRUE(lines[at + 1].startsWith(QLatin1String(g.opening))) << g.name;
        for (int i = 1; i <= g.lines; ++i)
            EXPECT_FALSE(lines[at + i].trimmed().isEmpty()) << g.name << " " << i;
        at += 1 + g.lines;
        // WSAECONNRESET follows directly on the two explanation lines of WSAECONNREFUSED, so the
        // position must not move on here.
        if (std::string(g.name) != "WSAECONNREFUSED") {
            EXPECT_TRUE(lines[at].trimmed().isEmpty()) << g.name;
            ++at;
        }
    }
    // 25 names, 69 explanation lines and 24 separators make 118; the empty last line brings the
    // list to 119.
    EXPECT_EQ(at, 118);
}

} // namespace
