#pragma once
// The two windows of the single sign-on: the wait window shown while a proxy is asked, and the
// question whether to map the workstation account.

#include <QDialog>
#include <functional>
#include <string>

class QLabel;
class QPushButton;
class QTimer;

namespace orvek {

// "Timer Form": counts the seconds while a proxy is asked; closes itself after ten seconds, on
// Cancel, or when told the worker has finished.
class TfrmTimer final : public QDialog {
    Q_OBJECT
public:
    explicit TfrmTimer(QWidget* owner = nullptr);

    std::string ServerName;
    QLabel* lblServer = nullptr;
    QLabel* lblSecondsValue = nullptr;
    QPushButton* btnCancel = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* Timer2 = nullptr;
    int Counter = 0;

    // Called when the time limit is handled (ten seconds, Cancel, or the worker closing the
    // window): abandons the worker if it still runs.
    std::function<void()> OnTimeLimit;

    // Stops Timer1, abandons a running worker and closes the window with the OK result.
    void HandleTimeLimit();
    // Shows "AP Server " + name centred.
    void SetServer(const std::string& name);

private:
    void Timer2Tick();
    bool handled_ = false;
};

// "Confirm Mapping": asks whether to map the workstation account on the next sign-on with codes.
class TfrmConfirmMapping final : public QDialog {
    Q_OBJECT
public:
    explicit TfrmConfirmMapping(QWidget* owner = nullptr);

    QLabel* lblNTName = nullptr;
    QPushButton* btnYes = nullptr;
    QPushButton* btnNo = nullptr;
};

} // namespace orvek
