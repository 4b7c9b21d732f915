#pragma once
// The verify-code change: the component TVCEdit runs the dialog TfrmVCEdit, which checks the
// codes locally and asks the server to change the code with "KQN CVC". The server's rules for a
// good code come as help text from "KQN AV HELP", fetched once per component.

#include "platform/SecretText.h"

#include <QDialog>
#include <QObject>

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace orvek {

class TRPCBroker;
class TfrmVCEdit;

inline constexpr int MismatchLimit = 3;

class TVCEdit : public QObject {
    Q_OBJECT
public:
    explicit TVCEdit(QObject* owner = nullptr);
    ~TVCEdit() override;
    TVCEdit(const TVCEdit&) = delete;
    TVCEdit& operator=(const TVCEdit&) = delete;

    TRPCBroker* RPCBroker = nullptr;
    // Mismatched confirmations in a row.
    int MismatchCount = 0;
    std::string HelpText;

    const SecretText& CurrentCode() const { return currentCode_; }
    bool CurrentCodeKnown() const { return currentCodeKnown_; }

    // Runs the change with the current code filled in; true when the server changed the code.
    bool ChangeKnownVerifyCode(const SecretText& currentCode);
    // True when the dialog closed after a confirmed change. An error goes to the broker's
    // LastErrorText and OnCallFailure, else it is raised under semRaise, else the answer is false.
    bool ShowChangeDialog();
    // "Your VERIFY code was not changed." with the reason.
    void ReportNotChanged(const std::string& reason);

private:
    SecretText currentCode_;
    bool currentCodeKnown_ = false;
};

class TfrmVCEdit final : public QDialog {
    Q_OBJECT
public:
    explicit TfrmVCEdit(QWidget* owner = nullptr);
    ~TfrmVCEdit() override;
    TfrmVCEdit(const TfrmVCEdit&) = delete;
    TfrmVCEdit& operator=(const TfrmVCEdit&) = delete;

    TVCEdit* VCEditor = nullptr;

    QLabel* lblOldVC = nullptr;
    QLineEdit* edtOldVC = nullptr;
    QLabel* lblNewVC = nullptr;
    QLineEdit* edtNewVC = nullptr;
    QLabel* lblConfirmVC = nullptr;
    QLineEdit* edtConfirmVC = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnHelp = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void done(int result) override;

private:
    void CreateControls();
    void FieldChanged();
    void btnOKClick();
    void btnHelpClick();
    void WipeFields();
};

// The text of a code field as a library text.
SecretText CodeOf(const QLineEdit& field);
// Empties a code field so that its former text is overwritten and its undo history dropped.
void WipeCodeField(QLineEdit& field);
// Makes a field for a code: characters shown as "*", no tool tip, no text in its accessible
// name or description, no copying out.
void MakeCodeField(QLineEdit& field, const QString& accessibleName);

} // namespace orvek
