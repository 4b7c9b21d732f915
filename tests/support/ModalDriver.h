#pragma once
// Drives a modal dialog from a widget test: the action runs as soon as a modal widget is active
// (the dialog's own event loop is running), and the dialog is given up on after a time.

#include <QWidget>
#include <functional>

namespace orvek::test {

// Arms a poll of QApplication::activeModalWidget() every few milliseconds; the first modal widget
// seen is handed to the action once. Call it before the code that opens the dialog.
// If no dialog appears within timeoutMs, nothing is done (the test will notice).
void WhenModal(std::function<void(QWidget*)> action, int timeoutMs = 5000);

} // namespace orvek::test
