#pragma once
// The main window. Its creation runs the invoice check for "C:\"; it is seen only when something
// is wrong, and then offers the search, the error list, the sample files, the about box and exit.

#include "app/InvoiceCheck.h"
#include "app/InvoiceLinesView.h"

#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QListView;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace orvek {
class TRPCBroker;
}

namespace orvek::app {

class TFileCopyAnimation;
class InvoiceLinesModel;
class NameListModel;
class UploadHistory;
struct UploadAttempt;

// A control that most starts never show, made with its group the first time it is used: it reads
// as the control's pointer, and IfMade looks without making it.
template <class T> class OnFirstUse {
public:
    explicit OnFirstUse(std::function<void()> make) : make_(std::move(make)) {}
    OnFirstUse(const OnFirstUse&) = delete;
    OnFirstUse& operator=(const OnFirstUse&) = delete;

    T* get() const {
        if (control_ == nullptr)
            make_();
        return control_;
    }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    operator T*() const { return get(); }
    T* IfMade() const { return control_; }
    // The group's making hands the control over.
    void Set(T* control) { control_ = control; }

private:
    std::function<void()> make_;
    T* control_ = nullptr;
};

class TForm1 final : public QMainWindow, public InvoiceCheckHost {
    Q_OBJECT
public:
    // Creating the window runs its start-up sequence (FormCreate).
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // Window state shared by the commands.
    std::string InvoicePath;
    int CheckFailed = 0;
    std::string ServerName;
    std::string ServerPort;

    // Controls, each with the objectName it carries. A start that finds an invoice on C: shows
    // Connect To first, and makes them once that dialog is on the screen; they are there when
    // the window is, and when its making returns.
    QPlainTextEdit* messages = nullptr;             // Memo1: the message area
    InvoiceLinesView* invoiceLines = nullptr;       // ListBox1: the lines being uploaded
    InvoiceLinesModel* invoiceLinesModel = nullptr; // what ListBox1 shows
    TFileCopyAnimation* copyAnimation = nullptr;    // Animate1
    QLabel* searchPrompt = nullptr;                 // Label1
    QLabel* uploadStatus = nullptr;                 // Label2
    QPushButton* cancelButton = nullptr;            // BitBtn2
    // Made when first used: the error list, the search's three lists, the sample lines.
    OnFirstUse<QListWidget> socketErrorList{
        [this] { MakeErrorList(); }};                                  // ListBox2: network errors
    OnFirstUse<QComboBox> driveList{[this] { MakeSearchControls(); }}; // DriveComboBox1
    OnFirstUse<QTreeWidget> folderList{[this] { MakeSearchControls(); }}; // DirectoryListBox1
    OnFirstUse<QListView> fileList{[this] { MakeSearchControls(); }};     // FileListBox1
    OnFirstUse<QListWidget> sampleLines{[this] { MakeSampleLines(); }};   // ListBox3: never shown

    // The broker through which the upload talks to the server; disconnects when the window goes.
    TRPCBroker* RPCBroker1 = nullptr;

    // Menu, each with the objectName it carries.
    QMenu* fileMenu = nullptr;            // EXIT1: the FILE menu
    QAction* findInvoiceItem = nullptr;   // FindInvoice1
    QAction* uploadItem = nullptr;        // Upload1
    QAction* historyItem = nullptr;       // History1
    QAction* exitItem = nullptr;          // EXIT2
    QMenu* helpMenu = nullptr;            // HELP1: the HELP menu
    QAction* aboutItem = nullptr;         // ABOUT1
    QAction* test1Item = nullptr;         // TestInterface1
    QAction* test2Item = nullptr;         // TEST21
    QAction* test3Item = nullptr;         // TEST31
    QAction* errorMessagesItem = nullptr; // ErrorMessages1

    // The save dialog's file name: the default name, the full native path last chosen, or the
    // name that TEST3 left (see MainFormSamples.cpp).
    std::string SaveDialog1FileName = "20041234567891$RTQ349AV";

    // The folder open in the search view (a Windows path); empty before the search has one.
    const std::string& SearchFolder() const { return searchFolder_; }
    // Opens a folder in the search view: the folder list and the file list follow it. Raises
    // EFileError when the folder cannot be read; the view then stays as it was.
    void OpenSearchFolder(const std::string& windowsFolder);

    // An upload is under way: the commands that would check, write or upload a file do nothing.
    bool UploadRunning() const { return uploadRunning_; }

    // The upload history, opening beside the first window once that is painted, or at its first
    // use (it may be unable to write); nullptr before the window's making.
    UploadHistory* History() const { return history_.get(); }

    // A test hook: a procedure run in place of the upload when the Upload item is invoked.
    using UploadProcedure = std::function<void(TForm1&)>;
    static void SetUploadProcedure(UploadProcedure procedure);

    // The lines of the message area.
    QStringList MemoLines() const;

    // A shortcut key goes to the first menu entry that carries it, titles before their items; a
    // hidden entry fires like a shown one, a disabled one or a title does nothing. Returns
    // whether an item's command ran.
    bool DispatchShortcut(const QKeySequence& key);

    // Whether a menu item is enabled. A hidden QAction always reports itself disabled, so the
    // item's own setting is kept beside it.
    static bool ItemEnabled(const QAction* item);
    static void SetItemEnabled(QAction* item, bool enabled);

    // The window fits the controls that are visible.
    void AutoSize();

    // InvoiceCheckHost
    void AddLine(const std::string& line) override;
    void SetInvoicePath(const std::string& path) override { InvoicePath = path; }
    void SetCheckFailed(int value) override { CheckFailed = value; }
    void NotFoundAction(CheckFlavour flavour) override;
    void EnableAndInvokeUpload() override;

signals:
    // The Upload item's command has started.
    void UploadInvoked();
    // A menu command was chosen (the item's objectName).
    void CommandInvoked(const QString& item);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Makes the window's controls and menus, and does to them what was held back until then, in
    // order; nothing once they are made.
    void MakeControls();
    // A change to the controls: made now, or held back until the controls are made.
    void WithControls(std::function<void()> change);
    // Hides the controls given; a group not made yet is given as nullptr.
    static void HideMade(std::initializer_list<QWidget*> controls);
    void CreateControls();
    // The groups made when first used; each is placed as the window's making placed it.
    void MakeErrorList();
    void MakeSearchControls();
    void MakeSampleLines();
    // A control of the client area, made hidden at its designed place, under the window's eye.
    template <class W> W* PlaceLate(const char* name, int left, int top, int width, int height);
    void CreateMenu();
    // A key press (or its override) of a key that a menu entry carries; `key` is set to it.
    bool IsMenuKey(const QEvent* event, QKeySequence& key) const;
    void CreateBroker();
    void FormCreate();
    class StartUpLines;

    // MainFormUpload.cpp
    void Upload1Click();
    // The upload of one file; `archived` for a file that the archive holds already.
    void UploadFile(const std::string& shownPath, const std::string& nativePath,
                    const std::string& invoiceName, bool archived);
    void RefuseUpload(const std::string& line);
    void Pump();

    // MainFormHistory.cpp
    void OpenHistory();
    void AddHistoryNotice(const std::string& line);
    void History1Click();
    void SendAgain(const UploadAttempt& row);

    void EXIT2Click();
    void BitBtn2Click();
    void ABOUT1Click();

    // MainFormSearch.cpp
    void CreateSearchControls();
    void FillDriveList();
    // The first time the search opens: the drives, and the folder the program started in.
    void OpenStartFolder();
    void FindInvoice1Click();
    void DriveComboBox1Change(int index);
    void DirectoryListBox1DblClick(QTreeWidgetItem* item);
    void FileListBox1DblClick();

    // MainFormSamples.cpp
    void TestInterface1Click();
    void TEST21Click();
    void TEST31Click();
    void ErrorMessages1Click();
    // Runs the save dialog; the path chosen on this machine, or empty when cancelled.
    std::string RunSaveDialog1();

    struct MenuEntry {
        QAction* action;
        bool title;
        QKeySequence key;
        void (TForm1::*handler)();
    };
    std::vector<MenuEntry> menuOrder_;
    bool controlsMade_ = false;
    std::vector<std::function<void()>> heldChanges_;
    QWidget* client_ = nullptr;
    bool autoSizePending_ = false;
    bool uploadRunning_ = false;
    std::unique_ptr<UploadHistory> history_;
    std::optional<std::string> startUpInvoice_;
    // What the history said in this run; the messages view shows it again when it is refilled.
    std::vector<std::string> historyNotices_;
    std::string searchFolder_;
    bool searchStarted_ = false; // the search has opened, or tried to open, its first folder
    NameListModel* fileNames_ = nullptr; // FileListBox1's rows
    // The folder last open on each drive, as a drive list remembers it.
    std::vector<std::pair<char, std::string>> driveFolders_;
};

} // namespace orvek::app
