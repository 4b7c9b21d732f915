/*
 * Builds two dialogs in code: an error window with a plain text field, and a message window with a
 * rich text field above a Close button. ShowErrorWindow makes the first one for a single use,
 * writes the text into it and blocks in exec until the user closes it. The second is only
 * constructed here; its owner fills mmoMsg and runs the window. In both, the button ends the
 * dialog through accept.
 */
#include "broker/signon/SignonMessages.h"

#include "broker/richtext/HVNRichEdit.h"
#include "platform/qt/Place.h"
#include "platform/qt/QtUi.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

namespace orvek {

namespace {
// The style hint makes Qt look for another fixed-pitch font when Courier New is not installed, so
// text laid out in columns stays aligned.
QFont MessageFont() {
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(11);
    font.setBold(true);
    return font;
}
} // namespace

TfrmErrMsg::TfrmErrMsg(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("frmErrMsg"));
    setWindowTitle(QStringLiteral("Error Encountered"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    resize(376, 213);
    mmoErrorMessage = Place<QPlainTextEdit>(this, "mmoErrorMessage");
    mmoErrorMessage->setMinimumSize(345, 129);
    mmoErrorMessage->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmoErrorMessage->setReadOnly(true);
    mmoErrorMessage->setPlainText(QString()); // one empty line
    btnOK = Place<QPushButton>(this, "btnOK", QStringLiteral("OK"));
    btnOK->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(mmoErrorMessage, 1);
    layout->addWidget(btnOK, 0, Qt::AlignHCenter);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
}

void ShowErrorWindow(const std::string& text) {
    TfrmErrMsg window(ui::BoxOwner());
    // A line of its own below the empty first line.
    QTextCursor cursor(window.mmoErrorMessage->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertBlock();
    // The read-only setting stops typing but not a document cursor. The text "abc" leaves two
    // blocks in the field, an empty one and "abc".
    cursor.insertText(ToQString(text));
    window.btnOK->setFocus();
    window.exec();
}

TfrmSignonMsg::TfrmSignonMsg(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("frmSignonMsg"));
    setWindowTitle(QStringLiteral("Signon Message"));
    resize(622, 407);
    mmoMsg = Place<THVNRichEdit>(this, "mmoMsg");
    mmoMsg->SetURLDetect(true);
    mmoMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmoMsg->setFont(MessageFont());
    buttonPanel = Place<QWidget>(this, "Panel1");
    buttonPanel->setFixedHeight(41);
    btnClose = Place<QPushButton>(buttonPanel, "btnClose", QStringLiteral("&Close"));
    btnClose->setDefault(true);
    // The layout keeps the button centred whenever the panel is resized.
    auto* panelLayout = new QHBoxLayout(buttonPanel);
    panelLayout->addStretch(1);
    panelLayout->addWidget(btnClose);
    panelLayout->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The stretch of 1 gives the spare height to the text; the panel keeps its 41 pixels.
    layout->addWidget(mmoMsg, 1);
    layout->addWidget(buttonPanel);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
    btnClose->setFocus();
}

} // namespace orvek
