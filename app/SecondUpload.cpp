#include "app/SecondUpload.h"

#include "app/UploadHistory.h"
#include "platform/Ui.h"
#include "platform/qt/BoxOwner.h"
#include "platform/qt/QtUi.h"

#include <QDateTime>
#include <QMessageBox>

namespace orvek::app {

std::string SecondUploadQuestion(const UploadAttempt& previous) {
    const QDateTime at =
        QDateTime::fromString(QString::fromStdString(previous.started), Qt::ISODate);
    const std::string when = at.isValid()
                                 ? at.toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString()
                                 : previous.started;
    std::string server = previous.host;
    if (previous.port != 0)
        server += " (port " + std::to_string(previous.port) + ")";
    return "This invoice (purchase order " + previous.purchaseOrder + ") was transferred to " +
           server + " on " + when + ". Send it again?";
}

bool AskSendAgain(QWidget* parent, const UploadAttempt& previous) {
    // Above whatever of ours is up; the main window when nothing is (it is not shown during an
    // upload at start-up).
    QWidget* owner = ui::BoxOwner();
    QMessageBox box(owner != nullptr ? owner : parent);
    box.setObjectName(QStringLiteral("SecondUploadBox"));
    box.setWindowTitle(ToQString(ui::ApplicationTitle()));
    box.setIcon(QMessageBox::Question);
    box.setTextFormat(Qt::PlainText);
    box.setText(ToQString(SecondUploadQuestion(previous)));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    // The hourglass of a connecting broker must not hide the pointer while the user decides.
    const ui::Cursor before = ui::GetCursor();
    ui::SetCursor(ui::Cursor::Arrow);
    const bool yes = box.exec() == QMessageBox::Yes;
    ui::SetCursor(before);
    return yes;
}

} // namespace orvek::app
