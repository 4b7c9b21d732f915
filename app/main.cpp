// Kestrane Upload: finds the wholesaler's invoice, checks it and uploads it to the central system.

#include "app/DesktopIdentity.h"
#include "app/MainForm.h"
#include "app/SingleCopy.h"
#include "app/UploadHistory.h"
#include "broker/signon/SignOnWindows.h"
#include "platform/Context.h"
#include "platform/Hive.h"
#include "platform/Ui.h"
#include "platform/qt/QtUi.h"

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>

namespace {

// How long a later copy waits for the running one to bring its window forward.
constexpr std::chrono::seconds kForwardWait{3};

int PrintVersion(int, char*[]) {
    std::cout << "kestrane-upload " ORVEK_VERSION "\n";
    return 0;
}

int PrintHelp(int, char*[]) {
    std::cout << "Usage: kestrane-upload\n"
                 "       kestrane-upload --help | --version | --history\n"
                 "\n"
                 "Finds the wholesaler's invoice on drive C:, checks it, signs the user on to the\n"
                 "central information system and uploads it. --history prints the upload history\n"
                 "as tab-separated lines, newest first. See kestrane-upload(1).\n";
    return 0;
}

// kestrane-upload --history: the upload history as tab-separated lines, for support staff at a
// terminal; no window and no display needed.
int PrintHistory(int argc, char* argv[]) {
    const QCoreApplication application(argc, argv); // the SQL driver is a plugin
    return orvek::app::PrintUploadHistory(orvek::app::UploadHistory::DefaultPath(), std::cout,
                                          std::cerr);
}

// The program takes no options for its work; these answer an administrator at a terminal,
// without a window or a display. nullopt when none of them is given.
std::optional<int> RunTerminalOption(int argc, char* argv[]) {
    struct Option {
        const char* name;
        int (*run)(int argc, char* argv[]);
    };
    static constexpr Option kOptions[] = {
        {"--version", PrintVersion},
        {"--help", PrintHelp},
        {"--history", PrintHistory},
    };
    if (argc != 2)
        return std::nullopt;
    for (const Option& option : kOptions)
        if (std::strcmp(argv[1], option.name) == 0)
            return option.run(argc, argv);
    return std::nullopt;
}

bool IsSet(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// Without a display the toolkit aborts with a message about reinstalling; say what is missing.
bool DisplayAvailable() {
    if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM"))
        return true;
    std::cerr << "kestrane-upload: no display is available: DISPLAY is not set.\n";
    return false;
}

} // namespace

int main(int argc, char* argv[]) {
    if (const auto status = RunTerminalOption(argc, argv))
        return *status;
    if (!DisplayAvailable())
        return 1;
    QApplication application(argc, argv);
    // The process's state and clock; it goes before the application object does.
    orvek::Context context;
    const orvek::ScopedContext current(context);
    orvek::ui::InstallQtBackend();
    orvek::InstallSignOnWindows();
    orvek::ui::SetApplicationTitle("KESTRANE UPLOAD");
    QApplication::setApplicationName(QStringLiteral("KESTRANE UPLOAD"));
    orvek::app::SetDesktopIdentity();

    // One copy per user, from before the invoice check to the end.
    orvek::app::SingleCopy copy(orvek::app::SingleCopy::DefaultFolder());
    if (copy.Acquire() == orvek::app::SingleCopy::Lock::HeldByOther)
        return orvek::app::AnswerAsLaterCopy(copy, kForwardWait);
    copy.Listen();

    orvek::app::TForm1 form;
    // Only a window that has been created counts as the one to bring to the front.
    orvek::SetApplicationMainWindow(&form);
    // A completed upload inside the window's creation has already asked the loop to stop; the
    // window is then never shown.
    if (!orvek::ui::TerminateRequested())
        form.show();
    const int status = QApplication::exec();
    // The settings the start wrote are in their files before the program ends, or it says so.
    orvek::hive::FinishWrites();
    for (const std::string& failure : orvek::hive::TakeWriteFailures())
        orvek::ui::ReportError(failure);
    return status;
}
