/*
 * Stacks a status label over a bar in a dialog sized to its contents, and Show moves both
 * together.
 */
#include "app/UploadProgress.h"

#include "platform/qt/Place.h"
#include "platform/qt/QtUi.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace orvek::app {

TUploadProgress::TUploadProgress(int lines, QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("frmUploadProgress"));
    setWindowTitle(QStringLiteral("Sending Invoice"));
    // A title without a close button: the window goes when the upload is done.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    lblStatus = Place<QLabel>(this, "lblStatus");
    lblStatus->setMinimumWidth(300);
    barLines = Place<QProgressBar>(this, "barLines");
    // At least 1, because a range of 0 to 0 makes Qt draw a busy indicator instead of an empty
    // bar.
    barLines->setRange(0, std::max(lines, 1));
    barLines->setValue(0);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblStatus);
    layout->addWidget(barLines);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    MakeTextsPlain(*this);
}

void TUploadProgress::Show(const QString& status, int sent) {
    lblStatus->setText(status);
    // QProgressBar ignores a value above its range: with 10 lines, 12 sent shows as 10.
    barLines->setValue(std::min(sent, barLines->maximum()));
}

void TUploadProgress::closeEvent(QCloseEvent* event) {
    // An ignored event makes close() return false and leaves the window up.
    event->ignore();
}

} // namespace orvek::app
