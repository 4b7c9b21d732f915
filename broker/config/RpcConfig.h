#pragma once
// The Connect To dialog: the server list in a drop-down list, the port and the looked-up address
// of the selected entry, and a way to add a server. SelectServer fills and shows it; the choice
// is kept in the server choice of the current context.

#include "platform/TextList.h"

#include <QDialog>

#include <string>

class QComboBox;
class QLabel;
class QPushButton;
class QStatusBar;

namespace orvek {

// The key of the server list, below both roots.
inline constexpr char kServersKey[] = "Software\\Orvek\\Broker\\Servers";
// The help topic of the Connect To dialog.
inline constexpr int kConnectToHelpContext = 4;

class TrpcConfig;

// The current choice, shared by SelectServer and the dialog's handlers: a part of the current
// context.
struct ServerChoice {
    std::string ChosenHost;
    std::string ChosenPort;
    // 1 when the dialog was confirmed, 2 when it was cancelled.
    int SelectionResult = 2;
    // The Connect To dialog while it exists, else nullptr.
    TrpcConfig* Dialog = nullptr;
};
ServerChoice& CurrentServerChoice();

class TrpcConfig final : public QDialog {
    Q_OBJECT
public:
    // `address` and `port` are the panels' first texts: given here, the status bar is laid out
    // with them once, not again when they are set later.
    explicit TrpcConfig(QWidget* owner = nullptr, const std::string& address = {},
                        const std::string& port = {});
    ~TrpcConfig() override;
    TrpcConfig(const TrpcConfig&) = delete;
    TrpcConfig& operator=(const TrpcConfig&) = delete;

    QComboBox* cboServer = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnHelp = nullptr;
    QPushButton* btnNew = nullptr;   // New
    QStatusBar* statusBar = nullptr; // StatusBar1
    QLabel* pnlAddress = nullptr;    // Panel4: the address
    QLabel* pnlPort = nullptr;       // the port

    // The entries in combo box order.
    TextList ServerList;
    // The application's help file while the dialog shows its own.
    std::string SavedHelpFile;

    void cboServerClick();
    void butOkClick();
    void butCancelClick();
    void NewClick();

    // Escape and the window manager's close button cancel, as the Cancel button does.
    void reject() override;
    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void CreateControls(const std::string& address, const std::string& port);
    void FormCreate();
    void FormClose();

    bool closed_ = false;
};

} // namespace orvek
