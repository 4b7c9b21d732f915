// Kestrane Upload: finds the wholesaler's invoice, checks it and uploads it to the central system.

#include "app/MainForm.h"
#include "app/UploadHistory.h"
#include "broker/signon/SignOnWindows.h"
#include "platform/Context.h"
#include "platform/Ui.h"
#include "platform/qt/QtUi.h"

#include <QApplication>

#include <cstring>
#include <iostream>
#include <optional>

namespace {

// kestrane-upload --history: the upload history as tab-separated lines, for support staff at a
// terminal; no window and no display needed. nullopt when the option is not given.
std::optional<int> RunHistoryOption(int argc, char* argv[]) {
    if (argc != 2 || std::strcmp(argv[1], "--history") != 0)
        return std::nullopt;
    const QCoreApplication application(argc, argv); // the SQL driver is a plugin
    return orvek::app::PrintUploadHistory(orvek::app::UploadHistory::DefaultPath(), std::cout,
                                          std::cerr);
}

} // namespace

int main(int argc, char* argv[]) {
    // The program takes no options; these answer an administrator without opening a window.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "kestrane-upload " ORVEK_VERSION "\n";
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::cout
            << "Usage: kestrane-upload\n"
               "       kestrane-upload --help | --version | --history\n"
               "\n"
               "Finds the wholesaler's invoice on drive C:, checks it, signs the user on to the\n"
               "central information system and uploads it. --history prints the upload history\n"
               "as tab-separated lines, newest first. See kestrane-upload(1).\n";
        return 0;
    }
    if (const auto status = RunHistoryOption(argc, argv))
        return *status;
    QApplication application(argc, argv);
    // The process's state and clock; it goes before the application object does.
    orvek::Context context;
    const orvek::ScopedContext current(context);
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
