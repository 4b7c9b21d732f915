#include "app/MainForm.h"

#include "app/AboutBox.h"
#include "app/FolderListing.h"

#include "app/ErrorList.h"
#include "app/FileCopyAnimation.h"
#include "app/FolderListing.h"
#include "app/InvoiceLines.h"
#include "app/SampleInvoice.h"
#include "app/UploadHistory.h"
#include "broker/core/RPCBroker.h"
#include "platform/Errors.h"
#include "platform/Ui.h"
#include "platform/qt/QtUi.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QTreeWidget>

namespace orvek::app {

namespace {

template <class W>
W* Place(QWidget* parent, const char* name, int left, int top, int width, int height) {
    auto* w = new W(parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(left, top, width, height);
    w->hide();
    return w;
}

} // namespace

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

    CreateControls();
    MakeTextsPlain(*this);
    CreateMenu();

    // A broker that cannot be created (a setting of the wrong form) leaves nothing to upload
    // with: the error is reported and the program ends.
    try {
        CreateBroker();
    } catch (const Exception& e) {
        ui::ReportError(ErrorReportText(e));
        ui::TerminateApplication();
        return;
    }
    // Errors that escape the start-up sequence are reported, and the window is still created.
    ui::Guarded([this] { FormCreate(); });
    AutoSize();
}

TForm1::~TForm1() = default;

void TForm1::CreateControls() {
    client_ = new QWidget(this);
    client_->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(client_);

    Memo1 = Place<QPlainTextEdit>(client_, "Memo1", 0, 0, 405, 103);
    Memo1->setReadOnly(true);
    Memo1->setPlainText(QStringLiteral("Memo1")); // design text, cleared at start-up
    ListBox1 = Place<QListView>(client_, "ListBox1", 12, 0, 349, 145);
    ListBox1Lines = new InvoiceLinesModel(ListBox1);
    ListBox1->setModel(ListBox1Lines);
    ListBox1->setUniformItemSizes(true); // a million lines cost no layout
    ListBox1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Animate1 = Place<TFileCopyAnimation>(client_, "Animate1", 22, 69, 334, 74);
    Label1 = Place<QLabel>(client_, "Label1", 22, 0, 260, 17);
    Label1->setText(QStringLiteral("Label1"));
    Label2 = Place<QLabel>(client_, "Label2", 41, 20, 300, 17);
    Label2->setText(QStringLiteral("Label2"));
    Label2->setAutoFillBackground(true); // readable where it lies over the lines
    Label2->raise();
    BitBtn2 = Place<QPushButton>(client_, "BitBtn2", 307, 185, 92, 31);
    BitBtn2->setText(QStringLiteral("Cancel"));
    BitBtn2->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    connect(BitBtn2, &QPushButton::clicked, this,
            [this] { ui::Guarded([this] { BitBtn2Click(); }); });
    ListBox2 = Place<QListWidget>(client_, "ListBox2", 0, 16, 401, 97);
    for (const std::string& line : SocketErrorList())
        ListBox2->addItem(ToQString(line));
    DriveComboBox1 = Place<QComboBox>(client_, "DriveComboBox1", 0, 32, 145, 22);
    DirectoryListBox1 = Place<QTreeWidget>(client_, "DirectoryListBox1", 0, 64, 353, 73);
    FileListBox1 = Place<QListView>(client_, "FileListBox1", 0, 168, 265, 33);
    fileNames_ = new NameListModel(this);
    ListBox3 = Place<QListWidget>(client_, "ListBox3", 0, 0, 0, 0);
    for (const std::string& line : SampleInvoiceLines())
        ListBox3->addItem(ToQString(line));
    CreateSearchControls();

    for (QWidget* w : client_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        w->installEventFilter(this);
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

    EXIT1 = title("EXIT1", QStringLiteral("FILE"), QKeySequence(Qt::CTRL | Qt::Key_U));
    FindInvoice1 = item(EXIT1, "FindInvoice1", QStringLiteral("Find Invoice"),
                        QKeySequence(Qt::CTRL | Qt::Key_F), &TForm1::FindInvoice1Click);
    Upload1 = item(EXIT1, "Upload1", QStringLiteral("&Upload"), QKeySequence(Qt::CTRL | Qt::Key_U),
                   &TForm1::Upload1Click);
    Upload1->setVisible(false);
    SetItemEnabled(Upload1, false);
    History1 = item(EXIT1, "History1", QStringLiteral("Upload &History"),
                    QKeySequence(Qt::CTRL | Qt::Key_H), &TForm1::History1Click);
    EXIT2 = item(EXIT1, "EXIT2", QStringLiteral("E&XIT"), QKeySequence(Qt::CTRL | Qt::Key_X),
                 &TForm1::EXIT2Click);

    HELP1 = title("HELP1", QStringLiteral("HELP"), QKeySequence());
    ABOUT1 = item(HELP1, "ABOUT1", QStringLiteral("ABOUT"), QKeySequence(Qt::Key_F1),
                  &TForm1::ABOUT1Click);
    TestInterface1 = item(HELP1, "TestInterface1", QStringLiteral("TEST1"),
                          QKeySequence(Qt::CTRL | Qt::Key_F1), &TForm1::TestInterface1Click);
    TEST21 = item(HELP1, "TEST21", QStringLiteral("TEST2"), QKeySequence(Qt::CTRL | Qt::Key_F2),
                  &TForm1::TEST21Click);
    TEST31 = item(HELP1, "TEST31", QStringLiteral("TEST3"), QKeySequence(Qt::CTRL | Qt::Key_F3),
                  &TForm1::TEST31Click);
    for (QAction* hidden : {TestInterface1, TEST21, TEST31})
        hidden->setVisible(false);
    ErrorMessages1 = item(HELP1, "ErrorMessages1", QStringLiteral("Error Messages"), QKeySequence(),
                          &TForm1::ErrorMessages1Click);

    QList<QKeySequence> keys;
    for (const MenuEntry& e : menuOrder_)
        if (!e.key.isEmpty() && !keys.contains(e.key))
            keys.append(e.key);
    for (const QKeySequence& key : keys) {
        auto* shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, key] { DispatchShortcut(key); });
    }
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

void TForm1::FormCreate() {
    for (QWidget* w :
         std::initializer_list<QWidget*>{DirectoryListBox1, DriveComboBox1, FileListBox1, Label1,
                                         Label2, BitBtn2, ListBox1, Animate1, Memo1, ListBox2})
        w->hide();
    CheckFailed = 0;
    Memo1->show();
    Memo1->clear();
    SetItemEnabled(FindInvoice1, false);
    SetItemEnabled(Upload1, false);
    OpenHistory();
    CheckInvoiceFile(*this, CheckFlavour::StartUp, "C:\\");
}

QStringList TForm1::MemoLines() const {
    const QString text = Memo1->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

void TForm1::AddLine(const std::string& line) {
    Memo1->appendPlainText(ToQString(line));
}

void TForm1::NotFoundAction(CheckFlavour flavour) {
    if (flavour == CheckFlavour::StartUp)
        SetItemEnabled(FindInvoice1, true);
    else
        BitBtn2->show();
}

void TForm1::EnableAndInvokeUpload() {
    SetItemEnabled(Upload1, true);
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
    // A double click on the file list's empty part checks the open folder too.
    if (watched == FileListBox1->viewport() && event->type() == QEvent::MouseButtonDblClick &&
        !FileListBox1->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint()).isValid()) {
        ui::Guarded([this] { FileListBox1DblClick(); });
        return true;
    }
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
