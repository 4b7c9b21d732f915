#pragma once
// The sign-on window: the server's intro text, the access and verify code fields, the server bar,
// the verify-code change and the server's messages after a sign-on. PrepareSignOnWindow asks the
// server for its set-up first and decides whether the window is needed at all.
//
// The window's look (size, place, intro colour and font) comes from the sign-on properties; the
// "&Properties..." command is in the window's context menu and on Alt+P. The codes are secrets:
// the fields are wiped when the window closes, and their text is never in a tool tip or an
// accessible name.

#include <QDialog>
#include <QPixmap>

#include <exception>
#include <memory>
#include <optional>
#include <string>

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace orvek {

class CodesAnswer;
class ProxyErrorListHolder;
class THVNRichEdit;
class TRPCBroker;

// The product logo of the lower panel, 117 x 78 at the given device pixel ratio.
QPixmap SignOnLogo(qreal devicePixelRatio);

// The key of the "&Properties..." command.
inline constexpr char kPropertiesShortcut[] = "Alt+P";

class TfrmSignon final : public QDialog {
    Q_OBJECT
public:
    // Loads the sign-on properties and applies them (size, place, intro colour and font). The
    // window signs on through `signOnBroker`, the broker that is connecting (not owned), or
    // through a broker of its own when there is none.
    explicit TfrmSignon(QWidget* owner = nullptr, TRPCBroker* signOnBroker = nullptr);
    ~TfrmSignon() override;
    TfrmSignon(const TfrmSignon&) = delete;
    TfrmSignon& operator=(const TfrmSignon&) = delete;

    // 0 until the sign-on is complete, then 1.
    int Tag() const { return tag_; }
    void SetTag(int tag) { tag_ = tag; }

    // The broker the window works with: the one that signs on, else its own.
    TRPCBroker& Broker();

    // True when the verify code was changed (the verify code field is the current code).
    bool RunVerifyCodeChange();
    // Opens the sign-on properties modally.
    void ShowProperties();

    // An error that ended the modal showing (the intro text could not be fetched); null if none.
    std::exception_ptr ShowError() const { return showError_; }

    THVNRichEdit* introText = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* lblAccessCode = nullptr;
    QLabel* lblVerifyCode = nullptr;
    QLineEdit* accessCode = nullptr;
    QLineEdit* verifyCode = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    QCheckBox* cbxChangeVerifyCode = nullptr;
    QLabel* lblServer = nullptr;
    QLabel* lblVolume = nullptr;
    QLabel* lblUCI = nullptr;
    QLabel* lblPort = nullptr;
    QAction* actProperties = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void done(int result) override;

private:
    void CreateControls();
    void FormCreate();
    void FormShow();
    void FormClose();
    void btnOkClick();
    void btnCancelClick();
    void AcceptedCodes(const CodesAnswer& answer);
    void ShowIntroContextMenu(const QPoint& pos);
    // Moves the window into the available area of its screen, no larger than that area.
    void ClampIntoScreen();

    int tag_ = 0;
    TRPCBroker* signOnBroker_;
    std::unique_ptr<TRPCBroker> RpcbiBroker;
    std::unique_ptr<ProxyErrorListHolder> proxyErrors_;
    std::string savedHelpFile_;
    bool shown_ = false;
    bool closed_ = false;
    std::exception_ptr showError_;
};

// The current sign-on window; nullptr when there is none.
TfrmSignon* CurrentSignOnWindow();

enum class TPrepareOutcome {
    WindowNeeded, // the user must type the codes
    Complete,     // signed on without codes, or by single sign-on
    SetupFailed,  // the set-up call failed: discard the window; the sign-on is not complete
};

// The server's set-up call, the server bar, and the decision whether the window is needed.
TPrepareOutcome PrepareSignOnWindow(TfrmSignon& window);

} // namespace orvek
