#pragma once
// The main window. Its creation runs the invoice check for "C:\"; it is seen only when something
// is wrong, and then offers the search, the error list, the sample files, the about box and exit.

#include "app/InvoiceCheck.h"

#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTreeView;

namespace orvek {
class TRPCBroker;
}

namespace orvek::app {

class TFileCopyAnimation;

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

    // Controls, named as their objectName.
    QPlainTextEdit* Memo1 = nullptr;
    QListWidget* ListBox1 = nullptr;
    TFileCopyAnimation* Animate1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QListWidget* ListBox2 = nullptr;
    QComboBox* DriveComboBox1 = nullptr;
    QTreeView* DirectoryListBox1 = nullptr;
    QListWidget* FileListBox1 = nullptr;
    QListWidget* ListBox3 = nullptr;

    // The broker through which the upload talks to the server; disconnects when the window goes.
    TRPCBroker* RPCBroker1 = nullptr;

    // Menu.
    QMenu* EXIT1 = nullptr;
    QAction* FindInvoice1 = nullptr;
    QAction* Upload1 = nullptr;
    QAction* EXIT2 = nullptr;
    QMenu* HELP1 = nullptr;
    QAction* ABOUT1 = nullptr;
    QAction* TestInterface1 = nullptr;
    QAction* TEST21 = nullptr;
    QAction* TEST31 = nullptr;
    QAction* ErrorMessages1 = nullptr;

    // The procedure behind the Upload item.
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
    // A menu command whose work arrives with a later part of the program was chosen.
    void CommandInvoked(const QString& item);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void CreateMenu();
    void CreateBroker();
    void FormCreate();

    void Upload1Click();
    void EXIT2Click();
    void BitBtn2Click();
    void FindInvoice1Click();
    void ABOUT1Click();
    void TestInterface1Click();
    void TEST21Click();
    void TEST31Click();
    void ErrorMessages1Click();

    struct MenuEntry {
        QAction* action;
        bool title;
        QKeySequence key;
        void (TForm1::*handler)();
    };
    std::vector<MenuEntry> menuOrder_;
    QWidget* client_ = nullptr;
    bool autoSizePending_ = false;
};

} // namespace orvek::app
