/*
 * Collects a host and a port in a small modal form and accepts it only when ServerEntryProblem
 * finds nothing wrong with the two texts. The OK click reads both edits, asks that function, and
 * either accepts or shows its message and moves the focus to the field at fault. Entry joins the
 * edits as they stand, so its result has been checked only once the dialog was accepted.
 */
#include "broker/config/AddServer.h"

#include "platform/Ui.h"
#include "platform/qt/Place.h"
#include "platform/qt/QtUi.h"

#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvek {

namespace {

// Compares with fixed characters because isspace depends on the locale and is undefined for a
// negative char, which '\xA0' is where char is signed.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' ||
           c == '\xA0'; // the no-break space of the code page
}

bool IsPortNumber(const std::string& text) {
    // Five characters bound the value at 99999, so the sum below cannot overflow. Leading zeros
    // count as characters: "00080" passes as 80, "000080" is refused.
    if (text.empty() || text.size() > 5)
        return false;
    long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535;
}

} // namespace

// The host is judged first, so with both wrong the message is about the host. A comma would shift
// the pieces: "a,b" with port 9200 would read back as host "a" and port "b".
std::string ServerEntryProblem(const std::string& host, const std::string& port) {
    if (host.empty())
        return "Enter the server's name or address.";
    for (const char c : host)
        if (c == ',' || IsSpace(c))
            return "The server's name or address may not contain a comma or spaces.";
    if (!IsPortNumber(port))
        return "The port number must be a whole number from 1 to 65535.";
    return {};
}

TfrmAddServer::TfrmAddServer(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("frmAddServer"));
    CreateControls();
    MakeTextsPlain(*this);
}

void TfrmAddServer::CreateControls() {
    setWindowTitle(QStringLiteral("Add Server"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    QFont bold = font();
    bold.setBold(true);
    lblAddress = Place<QLabel>(this, "Label1", QStringLiteral("Address:"));
    lblAddress->setFont(bold);
    lblPortNumber = Place<QLabel>(this, "Label2", QStringLiteral("Port Number:"));
    lblPortNumber->setFont(bold);

    edtAddress = Place<QLineEdit>(this, "edtAddress");
    edtAddress->setToolTip(
        QStringLiteral("Enter Server Address, either as Server Name or IP Address"));
    edtAddress->setMinimumWidth(240);
    lblAddress->setBuddy(edtAddress);
    edtPortNumber = Place<QLineEdit>(this, "edtPortNumber");
    edtPortNumber->setToolTip(QStringLiteral("Enter the Port Number to use for this server"));
    lblPortNumber->setBuddy(edtPortNumber);

    bbtnOK = Place<QPushButton>(this, "bbtnOK", QStringLiteral("&OK"));
    bbtnOK->setDefault(true);
    bbtnCancel = Place<QPushButton>(this, "bbtnCancel", QStringLiteral("&Cancel"));
    // Otherwise Cancel would become the default button when it gets the focus, and Enter would
    // press it instead of OK.
    bbtnCancel->setAutoDefault(false);

    auto* fields = new QGridLayout;
    fields->addWidget(lblAddress, 0, 0);
    fields->addWidget(edtAddress, 0, 1);
    fields->addWidget(lblPortNumber, 1, 0);
    fields->addWidget(edtPortNumber, 1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bbtnOK);
    buttons->addWidget(bbtnCancel);
    buttons->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // OK leads to the check, not straight to accept, so Enter in an edit, which presses the
    // default button, is checked too.
    connect(bbtnOK, &QPushButton::clicked, this,
            [this] { ui::Guarded([this] { bbtnOKClick(); }); });
    connect(bbtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    edtAddress->setFocus();
}

std::string TfrmAddServer::Entry() const {
    return FromQString(edtAddress->text()) + "," + FromQString(edtPortNumber->text());
}

void TfrmAddServer::bbtnOKClick() {
    const std::string host = FromQString(edtAddress->text());
    const std::string port = FromQString(edtPortNumber->text());
    const std::string problem = ServerEntryProblem(host, port);
    if (problem.empty()) {
        accept();
        return;
    }
    ui::MessageBox(problem, {}, ui::Buttons::Ok, ui::Icon::Warning);
    // Asks again with a port known to be good, so a remaining problem must be the host's. With
    // "srv1" and "0" the host passes and the port edit gets the focus.
    QLineEdit* wrong = ServerEntryProblem(host, "1").empty() ? edtPortNumber : edtAddress;
    wrong->setFocus();
    wrong->selectAll();
}

} // namespace orvek
