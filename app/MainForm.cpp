#include "app/MainForm.h"

#include "app/AboutBox.h"
#include "app/FolderListing.h"

#include "app/ErrorList.h"
#include "app/FileCopyAnimation.h"
#include "app/InvoiceLines.h"
#include "app/SampleInvoice.h"
#include "app/UploadHistory.h"
#include "broker/core/RPCBroker.h"
#include "platform/Errors.h"
#include "platform/Hive.h"
#include "platform/Ui.h"
#include "platform/qt/Place.h"
#include "platform/qt/QtUi.h"
#include "platform/qt/WritesAfterFirstPaint.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QTextDocument>
#include <QTreeWidget>

namespace orvek::app {

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("KESTRANE UPLOAD UTILITY"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(14);
    setFont(font);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    move(133, 177);
    resize(415, 273);
    // The settings a start writes reach their files once its first window is up, not before.
    const ui::WritesAfterFirstPaint beside(this);
    // The history opens once the first window is on the screen: the main window, or Connect To
    // when an invoice on C: is uploaded from inside the window's making.
    OpenHistory();
    startUpInvoice_ = FindInvoice("C:\\"); // the start-up check's file, looked for once
    // What the upload reads, whether or not the lines view is there yet.
    invoiceLinesModel = new InvoiceLinesModel(this);
    // With an invoice, Connect To is the first window: the controls wait until it has painted.
    if (!startUpInvoice_)
        MakeControls();

    // A broker that cannot be created (a setting of the wrong form) leaves nothing to upload
    // with: the error is reported and the program ends.
    try {
        CreateBroker();
    } catch (const Exception& e) {
        MakeControls();
        ui::ReportError(ErrorReportText(e));
        ui::TerminateApplication();
        return;
    }
    // Errors that escape the start-up sequence are reported, and the window is still created.
    ui::GuardedWithinStart([this] { FormCreate(); });
    MakeControls();
    AutoSize();
}

TForm1::~TForm1() {
    hive::FinishWrites();
}

void TForm1::HideMade(std::initializer_list<QWidget*> controls) {
    for (QWidget* w : controls)
        if (w != nullptr)
            w->hide();
}

void TForm1::MakeControls() {
    if (controlsMade_)
        return;
    CreateControls();
    MakeTextsPlain(*this);
    CreateMenu();
    controlsMade_ = true;
    for (const std::function<void()>& change : std::exchange(heldChanges_, {}))
        change();
}

void TForm1::WithControls(std::function<void()> change) {
    if (controlsMade_)
        change();
    else
        heldChanges_.push_back(std::move(change));
}

void TForm1::CreateControls() {
    client_ = Place<QWidget>(this, "ClientArea");
    setCentralWidget(client_);

    messages = Place<QPlainTextEdit>(client_, "Memo1", 0, 0, 405, 103);
    messages->setReadOnly(true);
    messages->setPlainText(QStringLiteral("Memo1")); // design text, cleared at start-up
    invoiceLines = Place<InvoiceLinesView>(client_, "ListBox1", 12, 0, 349, 145);
    invoiceLines->setModel(invoiceLinesModel);
    copyAnimation = Place<TFileCopyAnimation>(client_, "Animate1", 22, 69, 334, 74);
    searchPrompt = Place<QLabel>(client_, "Label1", 22, 0, 260, 17);
    searchPrompt->setText(QStringLiteral("Label1"));
    uploadStatus = Place<QLabel>(client_, "Label2", 41, 20, 300, 17);
    uploadStatus->setText(QStringLiteral("Label2"));
    uploadStatus->setAutoFillBackground(true); // readable where it lies over the lines
    uploadStatus->raise();
    cancelButton = Place<QPushButton>(client_, "BitBtn2", 307, 185, 92, 31);
    cancelButton->setText(QStringLiteral("Cancel")); // its icon is loaded when it first shows
    connect(cancelButton, &QPushButton::clicked, this,
            [this] { ui::Guarded([this] { BitBtn2Click(); }); });
    fileNames_ = new NameListModel(this);
    // The error list, the search's lists and the sample lines come when first used; made last,
    // they lie above these as they always did.

    for (QWidget* w : client_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        w->installEventFilter(this);
}

template <class W>
W* TForm1::PlaceLate(const char* name, int left, int top, int width, int height) {
    MakeControls();
    W* w = Place<W>(client_, name, left, top, width, height);
    w->installEventFilter(this);
    return w;
}

void TForm1::MakeErrorList() {
    socketErrorList.Set(PlaceLate<QListWidget>("ListBox2", 0, 16, 401, 97)); // filled when shown
}

void TForm1::MakeSearchControls() {
    driveList.Set(PlaceLate<QComboBox>("DriveComboBox1", 0, 32, 145, 22));
    folderList.Set(PlaceLate<QTreeWidget>("DirectoryListBox1", 0, 64, 353, 73));
    fileList.Set(PlaceLate<QListView>("FileListBox1", 0, 168, 265, 33));
    CreateSearchControls();
}

void TForm1::MakeSampleLines() {
    sampleLines.Set(PlaceLate<QListWidget>("ListBox3", 0, 0, 0, 0));
    for (const std::string& line : SampleInvoiceLines())
        sampleLines->addItem(ToQString(line));
}

void TForm1::CreateBroker() {
    // The window's stored settings for its broker, applied after the broker read the registry.
    RPCBroker1 = new TRPCBroker(this);
    RPCBroker1->SetName("RPCBroker1");
    RPCBroker1->LoadProperties({{"ClearParameters", "True"},
                                {"ClearResults", "True"},
                                {"Connected", "False"},
                                {"ListenerPort", "9200"},
                                {"RpcVersion", "0"},
                                {"Server", kDefaultServer}});
}

void TForm1::CreateMenu() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));

    auto item = [this](QMenu* menu, const char* name, const QString& caption,
                       const QKeySequence& key, auto handler) {
        auto* action = menu->addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        if (!key.isEmpty()) {
            // Shown beside the caption; the window's own dispatch decides what a key does.
            action->setShortcut(key);
            action->setShortcutContext(Qt::WidgetShortcut);
        }
        SetItemEnabled(action, true);
        connect(action, &QAction::triggered, this,
                [this, handler] { ui::Guarded([this, handler] { (this->*handler)(); }); });
        menuOrder_.push_back({action, false, key, handler});
        return action;
    };
    auto title = [this, bar](const char* name, const QString& caption, const QKeySequence& key) {
        QMenu* menu = bar->addMenu(caption);
        menu->setObjectName(QString::fromLatin1(name));
        menu->menuAction()->setObjectName(QString::fromLatin1(name));
        menuOrder_.push_back({menu->menuAction(), true, key, nullptr});
        return menu;
    };

    fileMenu = title("EXIT1", QStringLiteral("FILE"), QKeySequence(Qt::CTRL | Qt::Key_U));
    findInvoiceItem = item(fileMenu, "FindInvoice1", QStringLiteral("Find Invoice"),
                           QKeySequence(Qt::CTRL | Qt::Key_F), &TForm1::FindInvoice1Click);
    uploadItem = item(fileMenu, "Upload1", QStringLiteral("&Upload"),
                      QKeySequence(Qt::CTRL | Qt::Key_U), &TForm1::Upload1Click);
    uploadItem->setVisible(false);
    SetItemEnabled(uploadItem, false);
    historyItem = item(fileMenu, "History1", QStringLiteral("Upload &History"),
                       QKeySequence(Qt::CTRL | Qt::Key_H), &TForm1::History1Click);
    exitItem = item(fileMenu, "EXIT2", QStringLiteral("E&XIT"), QKeySequence(Qt::CTRL | Qt::Key_X),
                    &TForm1::EXIT2Click);

    helpMenu = title("HELP1", QStringLiteral("HELP"), QKeySequence());
    aboutItem = item(helpMenu, "ABOUT1", QStringLiteral("ABOUT"), QKeySequence(Qt::Key_F1),
                     &TForm1::ABOUT1Click);
    test1Item = item(helpMenu, "TestInterface1", QStringLiteral("TEST1"),
                     QKeySequence(Qt::CTRL | Qt::Key_F1), &TForm1::TestInterface1Click);
    test2Item = item(helpMenu, "TEST21", QStringLiteral("TEST2"),
                     QKeySequence(Qt::CTRL | Qt::Key_F2), &TForm1::TEST21Click);
    test3Item = item(helpMenu, "TEST31", QStringLiteral("TEST3"),
                     QKeySequence(Qt::CTRL | Qt::Key_F3), &TForm1::TEST31Click);
    for (QAction* hidden : {test1Item, test2Item, test3Item})
        hidden->setVisible(false);
    errorMessagesItem = item(helpMenu, "ErrorMessages1", QStringLiteral("Error Messages"),
                             QKeySequence(), &TForm1::ErrorMessages1Click);

    QList<QKeySequence> keys;
    for (const MenuEntry& e : menuOrder_)
        if (!e.key.isEmpty() && !keys.contains(e.key))
            keys.append(e.key);
    for (const QKeySequence& key : keys) {
        auto* shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, key] { DispatchShortcut(key); });
    }
    // A menu opened and closed with Escape leaves the bar with the keyboard; the items' keys are
    // then live beside the window's and the toolkit fires neither. The bar hands them over.
    bar->installEventFilter(this);
}

bool TForm1::IsMenuKey(const QEvent* event, QKeySequence& key) const {
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
        return false;
    key = QKeySequence(static_cast<const QKeyEvent*>(event)->keyCombination());
    for (const MenuEntry& e : menuOrder_)
        if (e.key == key)
            return true;
    return false;
}

bool TForm1::ItemEnabled(const QAction* item) {
    return item->property("itemEnabled").toBool();
}

void TForm1::SetItemEnabled(QAction* item, bool enabled) {
    item->setProperty("itemEnabled", enabled);
    item->setEnabled(enabled);
}

bool TForm1::DispatchShortcut(const QKeySequence& key) {
    for (const MenuEntry& e : menuOrder_) {
        if (e.key != key)
            continue;
        if (e.title || !ItemEnabled(e.action))
            return false;
        ui::Guarded([this, &e] { (this->*e.handler)(); });
        return true;
    }
    return false;
}

// Each line added to the messages view lays the view out again: the start-up check's lines go in
// together, before anything else that the check starts.
class TForm1::StartUpLines final : public InvoiceCheckHost {
public:
    explicit StartUpLines(TForm1& form) : form_(form) {}
    ~StartUpLines() override { Flush(); }
    StartUpLines(const StartUpLines&) = delete;
    StartUpLines& operator=(const StartUpLines&) = delete;

    void AddLine(const std::string& line) override {
        if (count_++ != 0)
            held_ += QLatin1Char('\n');
        held_ += ToQString(line);
    }
    void SetInvoicePath(const std::string& path) override { form_.SetInvoicePath(path); }
    void SetCheckFailed(int value) override { form_.SetCheckFailed(value); }
    void NotFoundAction(CheckFlavour flavour) override {
        Flush();
        form_.NotFoundAction(flavour);
    }
    void EnableAndInvokeUpload() override {
        Flush();
        form_.EnableAndInvokeUpload();
    }

private:
    void Flush() {
        if (count_ == 0)
            return;
        form_.WithControls([&form = form_, text = std::exchange(held_, {})] {
            if (form.messages->document()->isEmpty())
                form.messages->setPlainText(text);
            else
                form.messages->appendPlainText(text);
        });
        count_ = 0;
    }

    TForm1& form_;
    QString held_;
    int count_ = 0;
};

void TForm1::FormCreate() {
    CheckFailed = 0;
    WithControls([this, notices = historyNotices_] {
        HideMade({folderList.IfMade(), driveList.IfMade(), fileList.IfMade(), searchPrompt,
                  uploadStatus, cancelButton, invoiceLines, copyAnimation, messages,
                  socketErrorList.IfMade()});
        messages->show();
        messages->clear();
        // The history opens beside the making of the window: what it has said by now stays on
        // top.
        for (const std::string& notice : notices)
            AddLine(notice);
        SetItemEnabled(findInvoiceItem, false);
        SetItemEnabled(uploadItem, false);
    });
    StartUpLines lines(*this);
    CheckFoundInvoice(lines, CheckFlavour::StartUp, "C:\\", startUpInvoice_);
}

QStringList TForm1::MemoLines() const {
    const QString text = messages->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

void TForm1::AddLine(const std::string& line) {
    WithControls([this, text = ToQString(line)] { messages->appendPlainText(text); });
}

void TForm1::NotFoundAction(CheckFlavour flavour) {
    WithControls([this, flavour] {
        if (flavour == CheckFlavour::StartUp)
            SetItemEnabled(findInvoiceItem, true);
        else
            cancelButton->show();
    });
}

void TForm1::EnableAndInvokeUpload() {
    WithControls([this] { SetItemEnabled(uploadItem, true); });
    Upload1Click(); // errors go to whoever ran the check
}

void TForm1::EXIT2Click() {
    ui::TerminateApplication();
}

void TForm1::BitBtn2Click() {
    ui::TerminateApplication();
}

void TForm1::AutoSize() {
    int right = 0;
    int bottom = 0;
    for (QWidget* w : client_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w->isHidden())
            continue;
        right = std::max(right, w->geometry().right() + 1);
        bottom = std::max(bottom, w->geometry().bottom() + 1);
    }
    client_->setFixedSize(std::max(right, 1), std::max(bottom, 1));
    const int menuHeight = menuBar()->sizeHint().height();
    setFixedSize(std::max(right, 1), std::max(bottom, 1) + menuHeight);
}

void TForm1::ABOUT1Click() {
    ShowAboutBox();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (QKeySequence key; watched == menuBar() && IsMenuKey(event, key)) {
        event->accept(); // an override taken: the key comes as a key press, here
        if (event->type() == QEvent::KeyPress)
            DispatchShortcut(key);
        return true;
    }
    // A double click on the file list's empty part checks the open folder too.
    if (fileList.IfMade() != nullptr && watched == fileList->viewport() &&
        event->type() == QEvent::MouseButtonDblClick &&
        !fileList->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint()).isValid()) {
        ui::Guarded([this] { FileListBox1DblClick(); });
        return true;
    }
    // Few starts show the error list: its 119 lines are put in when it first shows.
    if (watched == socketErrorList.IfMade() && event->type() == QEvent::ShowToParent &&
        socketErrorList->count() == 0)
        for (const std::string& line : SocketErrorList())
            socketErrorList->addItem(ToQString(line));
    // Most starts never show the Cancel button: its icon is not worth loading before the window.
    if (watched == cancelButton && event->type() == QEvent::ShowToParent &&
        cancelButton->icon().isNull())
        cancelButton->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    // A view change shows and hides several controls at once: fit the window once afterwards.
    if ((event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) &&
        !autoSizePending_) {
        autoSizePending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                autoSizePending_ = false;
                AutoSize();
            },
            Qt::QueuedConnection);
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent* event) {
    ui::TerminateApplication();
    event->accept();
}

} // namespace orvek::app
