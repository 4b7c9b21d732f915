/*
 * Runs the dialog that changes a verify code. TVCEdit holds what outlives one dialog, namely the
 * known code, the mismatch count and the help text, and TfrmVCEdit reaches it through VCEditor. OK
 * compares the fields locally first and asks the server only when they pass. A refusal keeps the
 * dialog open; a change closes it through accept, which makes ShowChangeDialog answer true. The
 * code fields are wiped when the dialog closes and again when it is destroyed.
 */
#include "broker/signon/VCEdit.h"

#include "broker/core/Login.h"
#include "broker/core/RPCBroker.h"
#include "broker/core/SignOnCalls.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "platform/Ui.h"
#include "platform/qt/Place.h"
#include "platform/qt/QtUi.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvek {

// Goes through a UTF-8 copy, which is overwritten with zeros before it is released, and hands the
// code on in the Windows-1252 code page.
SecretText CodeOf(const QLineEdit& field) {
    QByteArray bytes = field.text().toUtf8();
    SecretText text(Utf8ToCp1252(std::string_view(bytes.constData(), bytes.size())));
    bytes.fill('\0');
    return text;
}

void WipeCodeField(QLineEdit& field) {
    // setText drops the undo history; overwriting first leaves no longer text behind it.
    field.setText(QString(field.text().size(), QLatin1Char(' ')));
    field.setText(QString());
    // A wiped field counts as untouched, so eventFilter does not take the wipe for a newly typed
    // code.
    field.setModified(false);
}

void MakeCodeField(QLineEdit& field, const QString& accessibleName) {
    field.setEchoMode(QLineEdit::Password);
    field.setToolTip(QString());
    field.setWhatsThis(QString());
    field.setAccessibleName(accessibleName);
    field.setAccessibleDescription(QString());
    field.setContextMenuPolicy(Qt::NoContextMenu);
    field.setDragEnabled(false);
    field.setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
}

// ----- TVCEdit -----

TVCEdit::TVCEdit(QObject* owner) : QObject(owner) {}

TVCEdit::~TVCEdit() = default;

bool TVCEdit::ChangeKnownVerifyCode(const SecretText& currentCode) {
    currentCode_ = currentCode;
    currentCodeKnown_ = true;
    bool changed = false;
    try {
        changed = ShowChangeDialog();
    } catch (...) {
        // The flag holds for one dialog, also when that ends in an exception; left set, it would
        // make a later ShowChangeDialog fill in and lock the old code.
        currentCodeKnown_ = false;
        throw;
    }
    currentCodeKnown_ = false;
    return changed;
}

bool TVCEdit::ShowChangeDialog() {
    try {
        TfrmVCEdit dialog(ui::BoxOwner());
        // Must be set before exec: without it the OK and Help handlers return at once.
        dialog.VCEditor = this;
        if (currentCodeKnown_) {
            QPalette p = dialog.edtOldVC->palette();
            p.setColor(QPalette::Base, p.color(QPalette::Button));
            dialog.edtOldVC->setPalette(p);
            dialog.edtOldVC->setEnabled(false);
            dialog.edtOldVC->setText(ToQString(currentCode_.view()));
            dialog.edtNewVC->setFocus();
        }
        return dialog.exec() == QDialog::Accepted;
    } catch (const Exception& e) {
        if (RPCBroker == nullptr)
            throw;
        RPCBroker->SetLastErrorText(e.what());
        // A handler takes precedence over ShowErrorMsgs: with one set, the exception ends here
        // even under semRaise.
        if (RPCBroker->OnCallFailure) {
            RPCBroker->OnCallFailure(*RPCBroker);
            return false;
        }
        if (RPCBroker->ShowErrorMsgs() == semRaise)
            throw;
        return false;
    }
}

void TVCEdit::ReportNotChanged(const std::string& reason) {
    ui::ShowMessage("Your VERIFY code was not changed.\r" + reason + "\r");
}

// ----- TfrmVCEdit -----

TfrmVCEdit::TfrmVCEdit(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("frmVCEdit"));
    CreateControls();
    MakeTextsPlain(*this);
}

// Covers a dialog destroyed without done. The body runs while the child fields still exist; the
// base class destructor deletes them later.
TfrmVCEdit::~TfrmVCEdit() {
    WipeFields();
}

void TfrmVCEdit::CreateControls() {
    setWindowTitle(QStringLiteral("Change ORVEK Verify Code"));
    resize(411, 164);

    const auto field = [this](const char* name, const char* label, QLabel*& labelOut) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(name));
        labelOut = new QLabel(QString::fromLatin1(label), this);
        labelOut->setBuddy(edit);
        // The accessible name is the label without its mnemonic mark: "&Old verify code:" gives
        // "Old verify code:". The removal works on a copy, so the label keeps its Alt+O.
        MakeCodeField(*edit, labelOut->text().remove(QLatin1Char('&')));
        connect(edit, &QLineEdit::textChanged, this, [this] { FieldChanged(); });
        return edit;
    };
    edtOldVC = field("edtOldVC", "&Old verify code:", lblOldVC);
    lblOldVC->setObjectName(QStringLiteral("lblOldVC"));
    edtNewVC = field("edtNewVC", "&New verify code:", lblNewVC);
    lblNewVC->setObjectName(QStringLiteral("lblNewVC"));
    edtConfirmVC = field("edtConfirmVC", "Con&firm new verify code:", lblConfirmVC);
    lblConfirmVC->setObjectName(QStringLiteral("lblConfirmVC"));
    edtNewVC->installEventFilter(this);

    btnOK = Place<QPushButton>(this, "btnOK", QStringLiteral("OK"));
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter would press one of
    // them. With this off on all three, Enter presses nothing until FieldChanged makes OK the
    // default.
    btnOK->setAutoDefault(false);
    btnCancel = Place<QPushButton>(this, "btnCancel", QStringLiteral("Cancel"));
    btnCancel->setAutoDefault(false);
    btnHelp = Place<QPushButton>(this, "btnHelp", QStringLiteral("&Help"));
    btnHelp->setAutoDefault(false);

    auto* grid = new QGridLayout;
    grid->addWidget(lblOldVC, 0, 0);
    grid->addWidget(edtOldVC, 0, 1);
    grid->addWidget(lblNewVC, 1, 0);
    grid->addWidget(edtNewVC, 1, 1);
    grid->addWidget(lblConfirmVC, 2, 0);
    grid->addWidget(edtConfirmVC, 2, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnHelp);
    buttons->addStretch(1);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(grid, 1);
    layout->addLayout(buttons);

    setTabOrder(edtOldVC, edtNewVC);
    setTabOrder(edtNewVC, edtConfirmVC);
    setTabOrder(edtConfirmVC, btnOK);

    connect(btnOK, &QPushButton::clicked, this, [this] { ui::Guarded([this] { btnOKClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnHelp, &QPushButton::clicked, this,
            [this] { ui::Guarded([this] { btnHelpClick(); }); });
}

// Runs for typing and for setText alike, so wiping a field takes the default away from OK again.
// It does not disable the button.
void TfrmVCEdit::FieldChanged() {
    btnOK->setDefault(!edtOldVC->text().isEmpty() && !edtNewVC->text().isEmpty() &&
                      !edtConfirmVC->text().isEmpty());
}

// A newly typed code starts a new run of mismatches. isModified is true after user edits but not
// after setText, and clearing it here keeps a later visit without typing from resetting the count.
bool TfrmVCEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edtNewVC && event->type() == QEvent::FocusOut && edtNewVC->isModified()) {
        if (VCEditor)
            VCEditor->MismatchCount = 0;
        edtNewVC->setModified(false);
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmVCEdit::btnOKClick() {
    if (VCEditor == nullptr)
        return;
    TVCEdit& editor = *VCEditor;
    if (edtOldVC->text() == edtNewVC->text()) {
        editor.ReportNotChanged("The new code is the same as the current one.");
        WipeCodeField(*edtNewVC);
        WipeCodeField(*edtConfirmVC);
        edtNewVC->setFocus();
        return;
    }
    if (edtNewVC->text() != edtConfirmVC->text()) {
        ++editor.MismatchCount;
        // With MismatchLimit at 3, mismatches 1 to 3 empty the confirmation field alone; the 4th
        // empties both fields, so the new code must be typed again too.
        if (editor.MismatchCount > MismatchLimit) {
            WipeCodeField(*edtNewVC);
            WipeCodeField(*edtConfirmVC);
            editor.ReportNotChanged("The confirmation code does not match.");
            edtNewVC->setFocus();
        } else {
            WipeCodeField(*edtConfirmVC);
            editor.ReportNotChanged("The confirmation code does not match.  Try again.");
            edtConfirmVC->setFocus();
        }
        return;
    }
    if (editor.RPCBroker == nullptr)
        return;
    // The SecretText objects that CodeOf returns live until this whole statement ends, so the
    // views into them stay valid throughout the call.
    const VerifyCodeChangeAnswer answer =
        SignOnCalls(*editor.RPCBroker)
            .ChangeVerifyCode(CodeOf(*edtOldVC).view(), CodeOf(*edtNewVC).view(),
                              CodeOf(*edtConfirmVC).view());
    if (answer.Changed) {
        ui::ShowMessage("Your VERIFY CODE has been changed");
        accept();
        return;
    }
    editor.ReportNotChanged(answer.Reason);
    WipeCodeField(*edtNewVC);
    WipeCodeField(*edtConfirmVC);
    edtNewVC->setFocus();
}

void TfrmVCEdit::btnHelpClick() {
    if (VCEditor == nullptr)
        return;
    TVCEdit& editor = *VCEditor;
    if (editor.HelpText.empty()) {
        if (editor.RPCBroker)
            editor.HelpText = SignOnCalls(*editor.RPCBroker).VerifyCodeHelp();
        // The text is built back to front: with no current code it reads "Enter your current
        // verify code first.", then this line, then the server's text.
        editor.HelpText = "Enter a new verify code and then confirm it.\r\r" + editor.HelpText;
        if (editor.CurrentCode().empty())
            editor.HelpText = "Enter your current verify code first.\r\n" + editor.HelpText;
    }
    ui::ShowMessage(editor.HelpText);
}

void TfrmVCEdit::WipeFields() {
    WipeCodeField(*edtOldVC);
    WipeCodeField(*edtNewVC);
    WipeCodeField(*edtConfirmVC);
}

// accept and reject both end here, so OK after a change, Cancel and Escape alike wipe the fields
// before exec returns.
void TfrmVCEdit::done(int result) {
    WipeFields();
    QDialog::done(result);
}

} // namespace orvek
