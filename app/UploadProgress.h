#pragma once
// "Sending Invoice": the upload's status line and a bar of the lines sent, for an upload that the
// user would otherwise not see (at start-up the main window stays hidden, and a long upload over
// a slow link looked hung). It has no cancel button and cannot be closed: stopping mid-upload
// would leave half an invoice on the server.

#include <QDialog>

class QLabel;
class QProgressBar;

namespace orvek::app {

class TUploadProgress final : public QDialog {
    Q_OBJECT
public:
    TUploadProgress(int lines, QWidget* owner);

    // The status line and how many of the lines have reached the server.
    void Show(const QString& status, int sent);

    QLabel* lblStatus = nullptr;
    QProgressBar* barLines = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override {} // Escape does not stop the upload
};

} // namespace orvek::app
