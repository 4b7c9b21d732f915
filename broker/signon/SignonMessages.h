#pragma once
// The two message windows of the sign-on: the error window for refused codes, and the sign-on
// message window for the server's messages (intro text or the messages after a sign-on).

#include <QDialog>

#include <string>

class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace orvek {

class THVNRichEdit;

// "Error Encountered": one text field that starts with an empty line, and OK.
class TfrmErrMsg final : public QDialog {
    Q_OBJECT
public:
    explicit TfrmErrMsg(QWidget* owner = nullptr);

    QPlainTextEdit* mmoErrorMessage = nullptr;
    QPushButton* btnOK = nullptr;
};

// Shows the text as a line of the error window, below its empty first line, modally.
void ShowErrorWindow(const std::string& text);

// "Signon Message": a read-only rich text with links above a panel with a centred Close button.
class TfrmSignonMsg final : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSignonMsg(QWidget* owner = nullptr);

    THVNRichEdit* mmoMsg = nullptr;
    QWidget* buttonPanel = nullptr; // Panel1
    QPushButton* btnClose = nullptr;
};

} // namespace orvek
