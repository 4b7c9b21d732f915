/*
 * Lets the user pick an entry of the form host,port and leaves the pick in the context's
 * ServerChoice. Choosing an entry runs cboServerClick, which fills the panels and looks the
 * address up; the OK and Cancel handlers then set the result and end in done, which runs FormClose
 * before the dialog finishes. ServerList and the combo box must hold the same entries in the same
 * order, because the combo box index is used to read the list.
 */
#include "broker/config/RpcConfig.h"

#include "broker/config/AddServer.h"
#include "broker/config/ServerList.h"
#include "broker/settings/Registry.h"
#include "platform/Context.h"
#include "platform/Pieces.h"
#include "platform/Ui.h"
#include "platform/qt/Place.h"
#include "platform/qt/QtUi.h"

#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QVBoxLayout>

namespace orvek {

ServerChoice& CurrentServerChoice() {
    return CurrentContext().Part<ServerChoice>();
}

namespace {

const char kBrokerKey[] = "Software\\Orvek\\Broker";

// Plain before it holds a text: a label made plain afterwards lays its text out again.
QLabel* PlainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

// The width of the sample text `widest` sets the minimum, so a change from "80" to "9200" in the
// port panel does not resize the fixed-size dialog around it.
QLabel* ValuePanel(const char* name, const std::string& text, const char* widest, QWidget* parent) {
    QLabel* panel = PlainLabel(ToQString(text), parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setMinimumWidth(panel->fontMetrics().horizontalAdvance(QString::fromLatin1(widest)) +
                           12);
    return panel;
}

} // namespace

TrpcConfig::TrpcConfig(QWidget* owner, const std::string& address, const std::string& port)
    : QDialog(owner) {
    setObjectName(QStringLiteral("rpcConfig"));
    CreateControls(address, port);
    MakeTextsPlain(*this);
    FormCreate();
    // Set last, when the panels exist: from here on a lookup that ends without an address writes
    // "Unknown!" into pnlAddress through this pointer.
    CurrentServerChoice().Dialog = this;
}

TrpcConfig::~TrpcConfig() {
    // Cleared only while it still points here, so that the end of one dialog does not unregister
    // another that was made after it.
    if (CurrentServerChoice().Dialog == this)
        CurrentServerChoice().Dialog = nullptr;
    FormClose(); // the help file goes back also when the dialog was never closed
}

void TrpcConfig::CreateControls(const std::string& address, const std::string& port) {
    setWindowTitle(QStringLiteral("Connect To"));

    cboServer = Place<QComboBox>(this, "cboServer");
    // Not editable, so the current text that butOkClick splits is an entry of the list, or empty
    // when there is none.
    cboServer->setEditable(false);
    cboServer->setMaxVisibleItems(6);
    cboServer->setToolTip(QStringLiteral("Choose a Server Name"));
    cboServer->setMinimumWidth(240);
    // Fitted to its entries when it first shows; AdjustToContents, set once an entry is added,
    // makes the drop-down list at once, and the dialog need not wait for that.

    btnOk = Place<QPushButton>(this, "btnOk", QStringLiteral("&OK"));
    btnOk->setDefault(true);
    btnCancel = Place<QPushButton>(this, "btnCancel", QStringLiteral("&Cancel"));
    btnHelp = Place<QPushButton>(this, "btnHelp", QStringLiteral("&Help"));
    btnNew = Place<QPushButton>(this, "New", QStringLiteral("New"));
    for (QPushButton* button : {btnCancel, btnHelp, btnNew})
        button->setAutoDefault(false);

    statusBar = Place<QStatusBar>(this, "StatusBar1");
    statusBar->setSizeGripEnabled(false);
    pnlAddress = ValuePanel("Panel4", address, "255.255.255.255", statusBar);
    pnlPort = ValuePanel("pnlPort", port, "99999", statusBar);
    statusBar->addWidget(PlainLabel(QStringLiteral("Address:"), statusBar));
    statusBar->addWidget(pnlAddress, 1);
    statusBar->addWidget(PlainLabel(QStringLiteral("Port:"), statusBar));
    statusBar->addWidget(pnlPort);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnHelp);
    buttons->addWidget(btnNew);
    buttons->addStretch(1);

    auto* body = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(cboServer);
    left->addStretch(1);
    body->addLayout(left, 1);
    body->addLayout(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body);
    layout->addWidget(statusBar);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Both the click and the double click of the list run cboServerClick.
    connect(cboServer, &QComboBox::activated, this,
            [this](int) { ui::Guarded([this] { cboServerClick(); }); });
    // QComboBox has no signal for a double click, so eventFilter has to watch for the event
    // itself.
    cboServer->installEventFilter(this);
    connect(btnOk, &QPushButton::clicked, this, [this] { ui::Guarded([this] { butOkClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this,
            [this] { ui::Guarded([this] { butCancelClick(); }); });
    connect(btnHelp, &QPushButton::clicked, this,
            [] { ui::Guarded([] { ui::ShowHelp(kConnectToHelpContext); }); });
    connect(btnNew, &QPushButton::clicked, this, [this] { ui::Guarded([this] { NewClick(); }); });
}

void TrpcConfig::FormCreate() {
    // A single border without window-menu buttons, on top of other windows.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowStaysOnTopHint);
    // Must be read before the next line replaces it; FormClose puts this value back.
    SavedHelpFile = ui::HelpFile();
    ui::SetHelpFile(ui::BrokerHelpFile(RegistryRead(HKEY_LOCAL_MACHINE, kBrokerKey, "BrokerDr")));
    ServerList.Clear();
}

void TrpcConfig::FormClose() {
    // Both done and the destructor come here. A second run would put the saved help file over one
    // that was set since the first.
    if (closed_)
        return;
    closed_ = true;
    cboServer->clear();
    pnlPort->clear();
    ServerList.Clear();
    ui::SetHelpFile(SavedHelpFile);
}

void TrpcConfig::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centres the window with its frame in the screen area left free by panels and task bars:
        // a 300 by 200 frame in a 1920 by 1040 area at 0,0 goes to 810,420.
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void TrpcConfig::keyPressEvent(QKeyEvent* event) {
    // F1 asks for the dialog's help topic, as its Help button does.
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        ui::Guarded([] { ui::ShowHelp(kConnectToHelpContext); });
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TrpcConfig::eventFilter(QObject* watched, QEvent* event) {
    if (watched == cboServer && event->type() == QEvent::MouseButtonDblClick)
        ui::Guarded([this] { cboServerClick(); });
    // The base class gets the event as well, and its answer lets the double click go on to the
    // combo box.
    return QDialog::eventFilter(watched, event);
}

void TrpcConfig::cboServerClick() {
    const int i = cboServer->currentIndex();
    // An empty combo box has index -1, which must not reach ServerList.
    if (i < 0)
        return;
    ServerChoice& choice = CurrentServerChoice();
    // "alpha,9200" gives port "9200" here and host "alpha" below. Both are stored, and the port is
    // shown, before ResolveAddress, because the message loop runs during the lookup: OK may be
    // pressed meanwhile and reads the port from its panel.
    choice.ChosenPort = GetPiece(ServerList[i], ",", 2);
    pnlPort->setText(ToQString(choice.ChosenPort));
    choice.ChosenHost = GetPiece(ServerList[i], ",", 1);
    btnOk->setEnabled(true);
    pnlAddress->setText(ToQString(ResolveAddress(choice.ChosenHost)));
}

void TrpcConfig::butOkClick() {
    ServerChoice& choice = CurrentServerChoice();
    choice.SelectionResult = 1;
    // The combo box and the port panel have to be read before done, since FormClose empties both.
    choice.ChosenHost = GetPiece(FromQString(cboServer->currentText()), ",", 1);
    choice.ChosenPort = FromQString(pnlPort->text());
    done(QDialog::Accepted);
}

void TrpcConfig::butCancelClick() {
    // ChosenHost and ChosenPort may already hold an entry that was clicked; SelectServer ignores
    // them when the result is 2.
    CurrentServerChoice().SelectionResult = 2;
    done(QDialog::Rejected);
}

// SelectServer presets the result to 1, so the inherited reject, which does not touch it, would
// make Escape count as a confirmation.
void TrpcConfig::reject() {
    butCancelClick();
}

void TrpcConfig::done(int result) {
    FormClose();
    QDialog::done(result);
}

void TrpcConfig::NewClick() {
    TfrmAddServer add(this);
    if (add.exec() != QDialog::Accepted)
        return;
    const std::string entry = add.Entry();
    // The entry is the name of the value and its data stays empty; SelectServer reads the names
    // back the next time it runs.
    RegistryWrite(HKEY_CURRENT_USER, kServersKey, entry, "");
    ServerList.Add(entry);
    cboServer->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    cboServer->addItem(ToQString(entry));
    // Searches from the end, so that for an entry listed twice the one just added is selected, not
    // the earlier one.
    for (int i = cboServer->count() - 1; i >= 0; --i) {
        if (FromQString(cboServer->itemText(i)) == entry) {
            cboServer->setCurrentIndex(i);
            break;
        }
    }
    // setCurrentIndex does not emit activated, so the panels and the choice are brought up to date
    // by hand.
    cboServerClick();
}

} // namespace orvek
