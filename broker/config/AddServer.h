#pragma once
// The Add Server dialog: a host (name or dotted address) and a port. OK closes it only when the
// entry that they make can be used: a host without "," or white space, and a port from 1 to
// 65535; otherwise it says what is wrong and stays open with what was typed.

#include <QDialog>

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace orvek {

// Why a host and port cannot make a server entry; empty when they can.
std::string ServerEntryProblem(const std::string& host, const std::string& port);

class TfrmAddServer final : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAddServer(QWidget* owner = nullptr);
    TfrmAddServer(const TfrmAddServer&) = delete;
    TfrmAddServer& operator=(const TfrmAddServer&) = delete;

    QLabel* lblAddress = nullptr;    // Label1
    QLabel* lblPortNumber = nullptr; // Label2
    QLineEdit* edtAddress = nullptr;
    QLineEdit* edtPortNumber = nullptr;
    QPushButton* bbtnOK = nullptr;
    QPushButton* bbtnCancel = nullptr;

    // The entry as typed: host "," port.
    std::string Entry() const;

private:
    void CreateControls();
    void bbtnOKClick();
};

} // namespace orvek
