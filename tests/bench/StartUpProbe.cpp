// A process that starts as the program does and ends at its first window, for timing whole
// processes from outside; or one that shows the bare floor of that window instead:
//
//   startup_probe main | bare-main | connect-to | bare-connect-to | prepare
//
// main: the main window made, shown and painted (the start-up check of drive C: and all). With an
// invoice that passes on drive C:, connect-to ends when the Connect To dialog has been shown and
// painted. The process ends there at once (_exit): what a start leaves to do beside its window
// (the history's check, the settings' files) is not waited for. The settings, drive C: and the
// data folder come from the environment, as for the program. prepare makes a whole start and
// ends as the program does, leaving the settings and the history as a start leaves them.

#include "app/MainForm.h"
#include "platform/Context.h"
#include "platform/qt/QtUi.h"
#include "tests/bench/StartUpFloors.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

using namespace orvek;

// Ends the process once the Connect To dialog is up and painted.
class EndAtConnectTo final : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("rpcConfig"))
            QTimer::singleShot(0, [] {
                QCoreApplication::processEvents();
                ::_exit(0);
            });
        return false;
    }
};

} // namespace

int main(int argc, char** argv) {
    const char* mode = argc == 2 ? argv[1] : "";
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    Context context;
    const ScopedContext current(context);
    if (std::strcmp(mode, "bare-main") == 0) {
        auto window = bench::TimedBareMainWindow();
        ::_exit(0);
    }
    if (std::strcmp(mode, "bare-connect-to") == 0) {
        auto dialog = bench::TimedBareConnectTo();
        ::_exit(0);
    }
    ui::InstallQtBackend();
    if (std::strcmp(mode, "main") == 0) {
        app::TForm1 form;
        form.show();
        QCoreApplication::processEvents();
        ::_exit(0);
    }
    if (std::strcmp(mode, "prepare") == 0) {
        const app::TForm1 form;
        return 0;
    }
    if (std::strcmp(mode, "connect-to") == 0) {
        EndAtConnectTo end;
        application.installEventFilter(&end);
        app::TForm1 form;
        std::fputs("startup_probe: the start did not reach the Connect To dialog\n", stderr);
        ::_exit(1);
    }
    std::fputs("usage: startup_probe main | bare-main | connect-to | bare-connect-to | prepare\n",
               stderr);
    return 2;
}
