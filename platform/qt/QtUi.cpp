#include "platform/qt/QtUi.h"

#include "platform/Text.h"
#include "platform/qt/HelpViewer.h"

#include <QApplication>
#include <QCursor>
#include <QFont>
#include <QMessageBox>
#include <QMetaObject>

namespace orvek {

QString ToQString(std::string_view text) {
    return QString::fromStdString(Cp1252ToUtf8(text));
}

std::string FromQString(const QString& text) {
    return Utf8ToCp1252(text.toStdString());
}

namespace ui {

Cursor QtBackend::GetCursor() {
    const QCursor* c = QGuiApplication::overrideCursor();
    return c && c->shape() == Qt::WaitCursor ? Cursor::HourGlass : Cursor::Arrow;
}

void QtBackend::SetCursor(Cursor cursor) {
    // One override at most, so that setting the arrow always undoes any hourglass.
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
    if (cursor == Cursor::HourGlass)
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void QtBackend::ProcessMessages() {
    QCoreApplication::processEvents();
}

Answer QtBackend::ShowMessageBox(const MessageBoxRequest& request) {
    QMessageBox box;
    box.setWindowTitle(ToQString(request.caption));
    box.setText(ToQString(request.text));
    switch (request.icon) {
    case Icon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case Icon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case Icon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case Icon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    case Icon::None:
        break;
    }
    switch (request.buttons) {
    case Buttons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case Buttons::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case Buttons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    case Buttons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    case Buttons::RetryCancel:
        box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel);
        break;
    case Buttons::AbortRetryIgnore:
        box.setStandardButtons(QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore);
        break;
    }
    // The hourglass must not hide the pointer while the user reads the message.
    const Cursor before = GetCursor();
    SetCursor(Cursor::Arrow);
    const int result = box.exec();
    SetCursor(before);
    switch (result) {
    case QMessageBox::Cancel:
        return Answer::Cancel;
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    case QMessageBox::Retry:
        return Answer::Retry;
    case QMessageBox::Abort:
        return Answer::Abort;
    case QMessageBox::Ignore:
        return Answer::Ignore;
    default:
        return Answer::Ok;
    }
}

void QtBackend::Terminate() {
    // Queued, so that it also works from inside the main window's creation, before exec().
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
}

void QtBackend::ShowHelpTopic(const std::string& file, int context) {
    ShowHelpWindow(file, context);
}

void InstallQtBackend() {
    static QtBackend backend;
    InstallBackend(&backend);
    // The windows were laid out for "MS Sans Serif"; these faces have close widths, so that the
    // fixed texts fit their controls.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                                QStringLiteral("Nimbus Sans"), QStringLiteral("Helvetica")});
}

} // namespace ui
} // namespace orvek
