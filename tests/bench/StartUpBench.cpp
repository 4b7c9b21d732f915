// Start-up to the first window, and the search's file list, each beside a floor measured in the
// same run:
//
// - The main window made and shown when no invoice is found (the start-up check, the broker's
//   settings, the history), with the settings settled (written an hour before), on a first start
//   (no hive files: the defaults are written), and with 100,000 invoice files in the folder the
//   program starts in; beside a bare Qt window with the same controls, menus and list texts.
// - The search's lists filled for a folder of 100,000 invoice files, beside `ls` listing it.

#include "app/ErrorList.h"
#include "app/MainForm.h"
#include "app/SampleInvoice.h"
#include "platform/Context.h"
#include "platform/qt/QtUi.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringListModel>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace orvek;

constexpr int kFolderFiles = 100000;

// The program's world: drive C: an empty folder (no invoice), the hives in a folder of their own.
struct World {
    World() {
        ::setenv("ORVEK_DRIVES", ("C=" + drive.Path()).c_str(), 1);
        ::setenv("ORVEK_HKLM", hives.File("HKEY_LOCAL_MACHINE.reg").c_str(), 1);
        ::setenv("ORVEK_HKCU", hives.File("HKEY_CURRENT_USER.reg").c_str(), 1);
        for (int i = 0; i < kFolderFiles; ++i)
            crowded.Write("2004" + std::to_string(1000000000 + i) + "$RTQ349AV.DAT", "");
    }
    void ForgetSettings() const {
        std::filesystem::remove(hives.File("HKEY_LOCAL_MACHINE.reg"));
        std::filesystem::remove(hives.File("HKEY_CURRENT_USER.reg"));
    }
    // The hives as a start leaves them, an hour old.
    void SettleSettings() const {
        for (const char* name : {"HKEY_LOCAL_MACHINE.reg", "HKEY_CURRENT_USER.reg"}) {
            const std::string file = hives.File(name);
            const timespec hourAgo[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
            ::utimensat(AT_FDCWD, file.c_str(), hourAgo, 0);
        }
    }
    test::TempDir drive;
    test::TempDir hives;
    test::TempDir empty;
    test::TempDir crowded;
};

World& TheWorld() {
    static World world;
    return world;
}

// Runs in a folder for its lifetime.
class InFolder {
public:
    explicit InFolder(const std::string& folder) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~InFolder() { std::filesystem::current_path(previous_); }

private:
    std::filesystem::path previous_;
};

void Settle() {
    QCoreApplication::processEvents(); // laid out, exposed and painted
}

// Each run is a fresh context, as a fresh process would be.
void RunMainWindow(benchmark::State& state, const std::string& folder, bool firstStart) {
    World& w = TheWorld();
    const InFolder here(folder);
    {
        Context warm;
        const ScopedContext in(warm);
        ui::InstallQtBackend();
        app::TForm1 form; // writes the settings a start writes
    }
    w.SettleSettings();
    for (auto _ : state) {
        state.PauseTiming();
        if (firstStart)
            w.ForgetSettings();
        auto context = std::make_unique<Context>();
        auto in = std::make_unique<ScopedContext>(*context);
        state.ResumeTiming();
        ui::InstallQtBackend();
        auto form = std::make_unique<app::TForm1>();
        form->show();
        Settle();
        state.PauseTiming();
        form.reset();
        in.reset();
        context.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

void BM_StartUpSettled(benchmark::State& state) {
    RunMainWindow(state, TheWorld().empty.Path(), false);
}
void BM_StartUpFirstStart(benchmark::State& state) {
    RunMainWindow(state, TheWorld().empty.Path(), true);
}
void BM_StartUpIn100kFiles(benchmark::State& state) {
    RunMainWindow(state, TheWorld().crowded.Path(), false);
}

// The floor: a bare window with the main window's controls, menus and list texts; only the
// message area shows, as in the main window when no invoice was found.
void BM_StartUpBareWindowFloor(benchmark::State& state) {
    for (auto _ : state) {
        auto window = std::make_unique<QMainWindow>();
        QMenuBar* bar = window->menuBar();
        QMenu* file = bar->addMenu(QStringLiteral("FILE"));
        for (const char* caption : {"Find Invoice", "&Upload", "Upload &History", "E&XIT"})
            file->addAction(QString::fromLatin1(caption));
        QMenu* help = bar->addMenu(QStringLiteral("HELP"));
        for (const char* caption : {"ABOUT", "TEST1", "TEST2", "TEST3", "Error Messages"})
            help->addAction(QString::fromLatin1(caption));
        auto* client = new QWidget(window.get());
        window->setCentralWidget(client);
        auto* memo = new QPlainTextEdit(client);
        memo->setPlainText(QStringLiteral("Unable to find an invoice file."));
        auto* lines = new QListView(client);
        lines->setModel(new QStringListModel(lines));
        auto* errors = new QListWidget(client);
        for (const std::string& line : app::SocketErrorList())
            errors->addItem(ToQString(line));
        auto* sample = new QListWidget(client);
        for (const std::string& line : app::SampleInvoiceLines().Lines())
            sample->addItem(ToQString(line));
        for (QWidget* hidden : std::initializer_list<QWidget*>{
                 lines, new QProgressBar(client), new QLabel(QStringLiteral("Label1"), client),
                 new QLabel(QStringLiteral("Label2"), client),
                 new QPushButton(QStringLiteral("Cancel"), client), errors, new QComboBox(client),
                 new QTreeWidget(client), new QListView(client), sample})
            hidden->hide();
        window->resize(413, 260);
        window->show();
        Settle();
        state.PauseTiming();
        window.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

// The search opened on a folder of 100,000 invoices: both lists filled and shown.
void BM_SearchList100kFiles(benchmark::State& state) {
    World& w = TheWorld();
    const InFolder here(w.empty.Path());
    app::TForm1 form;
    form.show();
    Settle();
    const std::string folder = "C:\\" + std::filesystem::path(w.crowded.Path()).filename().string();
    if (!std::filesystem::exists(w.drive.File(folder.substr(3))))
        std::filesystem::create_symlink(w.crowded.Path(), w.drive.File(folder.substr(3)));
    for (auto _ : state) {
        form.OpenSearchFolder(folder);
        form.findInvoiceItem->trigger();
        Settle();
        state.PauseTiming();
        form.OpenSearchFolder("C:\\");
        Settle();
        state.ResumeTiming();
    }
    if (form.fileList->model()->rowCount() != 0)
        state.SkipWithError("the list did not follow the folder");
}

// Its floor: `ls` listing the folder, its output thrown away.
void BM_SearchList100kFilesLsFloor(benchmark::State& state) {
    const std::string folder = TheWorld().crowded.Path();
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        char ls[] = "ls";
        char* argv[] = {ls, const_cast<char*>(folder.c_str()), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "ls", &actions, nullptr, argv, environ) != 0)
            state.SkipWithError("ls could not be started");
        int status = 0;
        ::waitpid(pid, &status, 0);
        posix_spawn_file_actions_destroy(&actions);
    }
}

#define ORVEK_ROUNDS(name)                                                                         \
    BENCHMARK(name)                                                                                \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->Iterations(10)                                                                           \
        ->Repetitions(3)                                                                           \
        ->UseRealTime()                                                                            \
        ->ReportAggregatesOnly(true)

ORVEK_ROUNDS(BM_StartUpBareWindowFloor);
ORVEK_ROUNDS(BM_StartUpSettled);
ORVEK_ROUNDS(BM_StartUpFirstStart);
ORVEK_ROUNDS(BM_StartUpIn100kFiles);
ORVEK_ROUNDS(BM_SearchList100kFilesLsFloor);
ORVEK_ROUNDS(BM_SearchList100kFiles);

class MedianReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.aggregate_name == "median")
                wall[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> wall;
};

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ratio = [&](const char* name, const char* floor) {
        const auto a = reporter.wall.find(name);
        const auto b = reporter.wall.find(floor);
        return a == reporter.wall.end() || b == reporter.wall.end() || b->second <= 0
                   ? -1.0
                   : a->second / b->second;
    };
    std::printf("\nstart-up to the main window / a bare window: settled %.2f, first start %.2f, "
                "100,000 files in the folder %.2f (each at most 1.15)\n",
                ratio("BM_StartUpSettled", "BM_StartUpBareWindowFloor"),
                ratio("BM_StartUpFirstStart", "BM_StartUpBareWindowFloor"),
                ratio("BM_StartUpIn100kFiles", "BM_StartUpBareWindowFloor"));
    std::printf("the search's lists for 100,000 files / ls: %.2f (at most 2.00)\n",
                ratio("BM_SearchList100kFiles", "BM_SearchList100kFilesLsFloor"));
    benchmark::Shutdown();
    return 0;
}
