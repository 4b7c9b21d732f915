// Kestrane Upload: finds the wholesaler's invoice, checks it and uploads it to the central system.

#include "app/MainForm.h"
#include "broker/signon/SignOnWindows.h"
#include "platform/Ui.h"
#include "platform/qt/QtUi.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    orvek::ui::InstallQtBackend();
    orvek::InstallSignOnWindows();
    orvek::ui::SetApplicationTitle("KESTRANE UPLOAD");
    QApplication::setApplicationName(QStringLiteral("KESTRANE UPLOAD"));

    orvek::app::TForm1 form;
    // Only a window that has been created counts as the one to bring to the front.
    orvek::SetApplicationMainWindow(&form);
    // A completed upload inside the window's creation has already asked the loop to stop; the
    // window is then never shown.
    if (!orvek::ui::TerminateRequested())
        form.show();
    return QApplication::exec();
}
