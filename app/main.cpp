// Kestrane Upload: finds the wholesaler's invoice, checks it and uploads it to the central system.

#include "app/MainForm.h"
#include "broker/signon/SignOnWindows.h"
#include "platform/Ui.h"
#include "platform/qt/QtUi.h"

#include <QApplication>

#include <cstring>
#include <iostream>

int main(int argc, char* argv[]) {
    // The program takes no options; these two answer an administrator without opening a window.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "kestrane-upload " ORVEK_VERSION "\n";
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::cout
            << "Usage: kestrane-upload\n"
               "       kestrane-upload --help | --version\n"
               "\n"
               "Finds the wholesaler's invoice on drive C:, checks it, signs the user on to the\n"
               "central information system and uploads it. See kestrane-upload(1).\n";
        return 0;
    }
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
