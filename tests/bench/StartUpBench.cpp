// Start-up to the first window, and the search's file list, each beside a floor measured in the
// same run:
//
// - The main window made and shown when no invoice is found (the start-up check, the broker's
//   settings, the history), with the settings settled (written an hour before), on a first start
//   (no hive files: the defaults are written), and with 100,000 invoice files in the folder the
//   program starts in; beside a bare Qt window with the same controls, menus and texts.
// - The Connect To dialog, the first window of a start that finds an invoice that passes its
//   check (the main window made but hidden, the file read, the attempt recorded in the history),
//   settled and on a first start (only the server list there, written as the start before
//   ended, before the turns in between); beside
//   a bare dialog with Connect To's controls, and beside the same job's floor: the settings
//   files read, the folder listed and the invoice read with its CRC-32 and line breaks, then
//   that bare dialog (a start may show Connect To only for a file that passed).
// - The search's lists filled for a folder of 100,000 invoice files, beside `ls` listing it.
//
// Each start benchmark runs its start and its floors in turn, one of each per iteration (the
// order changed every time), and reports the median wall and CPU times of both, and their ratio.
// A start ends when its first window is shown and one pass of the event loop has painted it.
// For instruction counts, `valgrind --tool=callgrind --toggle-collect='*Timed*'` counts what the
// timed functions run up to the clock's stop (divide by the iterations; warm-ups are not counted,
// but the first timed start of a process still loads what the process loads once, fonts among
// them).
// startup_probe (StartUpProbe.cpp) makes the same starts as whole processes, for a timer from
// outside.

#include "app/InvoiceCheck.h"
#include "app/MainForm.h"
#include "platform/Context.h"
#include "platform/qt/QtUi.h"
#include "tests/bench/StartUpFloors.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStringListModel>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace orvek;

constexpr int kFolderFiles = 100000;
constexpr char kHklm[] = "HKEY_LOCAL_MACHINE.reg";
constexpr char kHkcu[] = "HKEY_CURRENT_USER.reg";

std::string PassingInvoiceName(const std::string& bytes) {
    return "20041234567891$RTQ" + app::InvoiceCheckValue(static_cast<std::int64_t>(bytes.size())) +
           "AV.DAT";
}

// The program's world: drive C: an empty folder (no invoice), or one that holds an invoice that
// passes; the hives and the history in folders of their own.
struct World {
    World() {
        UseDrive(drive);
        ::setenv("ORVEK_HKLM", hives.File(kHklm).c_str(), 1);
        ::setenv("ORVEK_HKCU", hives.File(kHkcu).c_str(), 1);
        ::setenv("XDG_DATA_HOME", data.Path().c_str(), 1);
        std::string invoice;
        for (int i = 1; i <= 40; ++i)
            invoice += "IT1*" + std::to_string(i) + "*60*CS*16.8*DS*VN*1234567*ND*12345678901~\r\n";
        invoiceDrive.Write(PassingInvoiceName(invoice), invoice);
        for (int i = 0; i < kFolderFiles; ++i)
            crowded.Write("2004" + std::to_string(1000000000 + i) + "$RTQ349AV.DAT", "");
    }
    static void UseDrive(const test::TempDir& c) {
        ::setenv("ORVEK_DRIVES", ("C=" + c.Path()).c_str(), 1);
    }
    void ForgetSettings() const {
        std::filesystem::remove(hives.File(kHklm));
        std::filesystem::remove(hives.File(kHkcu));
    }
    // Only the server list, as an administrator leaves it for the users' first start.
    void OnlyTheServerList() const {
        ForgetSettings();
        hives.Write(kHklm, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Orvek\\Broker\\Servers]"
                           "\r\n\"127.0.0.1,9200\"=\"\"\r\n");
    }
    // The hives as a start leaves them, an hour old.
    void SettleSettings() const {
        for (const char* name : {kHklm, kHkcu}) {
            const std::string file = hives.File(name);
            const timespec hourAgo[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
            ::utimensat(AT_FDCWD, file.c_str(), hourAgo, 0);
        }
    }
    test::TempDir drive;
    test::TempDir invoiceDrive;
    test::TempDir hives;
    test::TempDir data;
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

// ---- timing ------------------------------------------------------------------------------------

struct Sample {
    double wallMs = 0;
    double cpuMs = 0;    // the whole process's, so work handed to other threads counts too
    double threadMs = 0; // the window's thread's alone
};

double CpuMs(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

class Stopwatch {
public:
    Stopwatch()
        : wall_(std::chrono::steady_clock::now()), cpu_(CpuMs(CLOCK_PROCESS_CPUTIME_ID)),
          thread_(CpuMs(CLOCK_THREAD_CPUTIME_ID)) {}
    Sample Stop() const {
        const std::chrono::duration<double, std::milli> wall =
            std::chrono::steady_clock::now() - wall_;
        return {wall.count(), CpuMs(CLOCK_PROCESS_CPUTIME_ID) - cpu_,
                CpuMs(CLOCK_THREAD_CPUTIME_ID) - thread_};
    }

private:
    std::chrono::steady_clock::time_point wall_;
    double cpu_;
    double thread_;
};

double Median(std::vector<double> v) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Medians {
    double wall = -1, cpu = -1, thread = -1, floorWall = -1, floorCpu = -1, paired = -1;
    double sameJobWall = -1, sameJobCpu = -1, sameJobPaired = -1; // when measured
};
std::map<std::string, Medians>& Results() {
    static std::map<std::string, Medians> results;
    return results;
}

// One start and one of each floor per iteration; the start's wall time is the iteration's.
void RunBesideFloor(benchmark::State& state, const char* name, const std::function<Sample()>& start,
                    const std::function<Sample()>& floor,
                    const std::function<Sample()>& sameJob = {}) {
    std::vector<double> wall, cpu, thread, floorWall, floorCpu, paired;
    std::vector<double> sameJobWall, sameJobCpu, sameJobPaired;
    std::vector<std::function<void()>> turns;
    Sample s, f, j;
    turns.emplace_back([&] { s = start(); });
    turns.emplace_back([&] { f = floor(); });
    if (sameJob)
        turns.emplace_back([&] { j = sameJob(); });
    // Every order in turn, so that each one follows each other as often: what a start leaves
    // running as it ends (its files settling) slows whatever comes next.
    std::vector<std::size_t> order(turns.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    for (auto _ : state) {
        for (const std::size_t turn : order)
            turns[turn]();
        if (!std::next_permutation(order.begin(), order.end()))
            std::sort(order.begin(), order.end());
        state.SetIterationTime(s.wallMs / 1e3);
        wall.push_back(s.wallMs);
        cpu.push_back(s.cpuMs);
        thread.push_back(s.threadMs);
        floorWall.push_back(f.wallMs);
        floorCpu.push_back(f.cpuMs); // the floors have no other thread
        paired.push_back(s.wallMs / f.wallMs);
        if (sameJob) {
            sameJobWall.push_back(j.wallMs);
            sameJobCpu.push_back(j.cpuMs);
            sameJobPaired.push_back(s.wallMs / j.wallMs);
        }
    }
    Medians m{Median(wall),        Median(cpu),        Median(thread),
              Median(floorWall),   Median(floorCpu),   Median(paired),
              Median(sameJobWall), Median(sameJobCpu), Median(sameJobPaired)};
    Results()[name] = m;
    state.counters["floor_ms"] = m.floorWall;
    state.counters["ratio"] = m.wall / m.floorWall;
    state.counters["cpu_ratio"] = m.cpu / m.floorCpu;
    if (sameJob)
        state.counters["same_job_ratio"] = m.wall / m.sameJobWall;
}

// ---- the main window without an invoice --------------------------------------------------------

__attribute__((noinline)) std::unique_ptr<app::TForm1> TimedMainWindow() {
    ui::InstallQtBackend();
    auto form = std::make_unique<app::TForm1>();
    form->show();
    Settle();
    return form;
}

// Each start is a fresh context, as a fresh process would be.
Sample StartMainWindow(bool firstStart) {
    auto context = std::make_unique<Context>();
    auto in = std::make_unique<ScopedContext>(*context);
    const Stopwatch watch;
    auto form = TimedMainWindow();
    const Sample sample = watch.Stop();
    form.reset();
    in.reset();
    context.reset();
    QCoreApplication::processEvents();
    // The next first start finds no settings. They go now, not before its clock starts: the
    // writes slow whatever runs right after them, and that is then whichever turn comes next,
    // as after any start's own end.
    if (firstStart)
        TheWorld().ForgetSettings();
    return sample;
}

// One floor window made, shown and timed, then closed.
template <class Window> Sample Floor(std::unique_ptr<Window> (*make)()) {
    const Stopwatch watch;
    auto window = make();
    const Sample sample = watch.Stop();
    window.reset();
    QCoreApplication::processEvents();
    return sample;
}

Sample BareMainWindow() {
    return Floor(bench::TimedBareMainWindow);
}

// A start before the measured ones, for the settings it writes; they are then an hour old.
void WarmUp() {
    Context warm;
    const ScopedContext in(warm);
    ui::InstallQtBackend();
    app::TForm1 form;
    TheWorld().SettleSettings();
}

void BM_StartUpSettled(benchmark::State& state) {
    const InFolder here(TheWorld().empty.Path());
    WarmUp();
    RunBesideFloor(
        state, "settled", [] { return StartMainWindow(false); }, BareMainWindow);
}
void BM_StartUpFirstStart(benchmark::State& state) {
    const InFolder here(TheWorld().empty.Path());
    TheWorld().ForgetSettings(); // each start leaves the next one none
    RunBesideFloor(
        state, "first start", [] { return StartMainWindow(true); }, BareMainWindow);
}
void BM_StartUpIn100kFiles(benchmark::State& state) {
    const InFolder here(TheWorld().crowded.Path());
    WarmUp();
    RunBesideFloor(
        state, "100,000 files in the folder", [] { return StartMainWindow(false); },
        BareMainWindow);
}

// ---- Connect To with an invoice that passes ----------------------------------------------------

// Ends a start at its Connect To dialog: when the dialog shows, one pass of the event loop
// paints it, the clock stops and the dialog is cancelled (the file is kept for the next start).
class AtConnectTo final : public QObject {
public:
    AtConnectTo(const Stopwatch& watch, bool counted) : watch_(watch), counted_(counted) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~AtConnectTo() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool Reached() const { return reached_; }
    Sample Taken() const { return sample_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && !reached_ &&
            watched->objectName() == QLatin1String("rpcConfig")) {
            reached_ = true;
            auto* dialog = static_cast<QDialog*>(watched);
            QTimer::singleShot(0, dialog, [this, dialog] {
                Settle();
                sample_ = watch_.Stop();
                // What follows (the cancel and what the program does after it) is not timed:
                // callgrind stops counting here, and TimedConnectTo's return would start it
                // again, which StartAtConnectTo undoes.
                if (counted_)
                    CALLGRIND_TOGGLE_COLLECT;
                dialog->reject();
            });
        }
        return false;
    }

private:
    const Stopwatch& watch_;
    const bool counted_;
    bool reached_ = false;
    Sample sample_;
};

__attribute__((noinline)) std::unique_ptr<app::TForm1> TimedConnectTo() {
    ui::InstallQtBackend();
    return std::make_unique<app::TForm1>(); // returns once the dialog was cancelled
}

Sample StartAtConnectTo(bool firstStart, benchmark::State& state, bool counted = true) {
    auto context = std::make_unique<Context>();
    auto in = std::make_unique<ScopedContext>(*context);
    const Stopwatch watch;
    AtConnectTo at(watch, counted);
    // The warm-up's start is made here, not in a function of its own: the compiler folds a copy
    // of TimedConnectTo into it, and callgrind then counts the warm-up whole.
    std::unique_ptr<app::TForm1> form;
    if (counted) {
        form = TimedConnectTo();
    } else {
        ui::InstallQtBackend();
        form = std::make_unique<app::TForm1>();
    }
    if (!at.Reached())
        state.SkipWithError("the start did not reach the Connect To dialog");
    else if (counted)
        CALLGRIND_TOGGLE_COLLECT;
    form.reset();
    in.reset();
    context.reset();
    QCoreApplication::processEvents();
    if (firstStart)
        TheWorld().OnlyTheServerList(); // for the next one, as StartMainWindow does
    return at.Taken();
}

Sample BareConnectTo() {
    return Floor(bench::TimedBareConnectTo);
}

std::unique_ptr<QDialog> SameJobConnectTo() {
    const World& w = TheWorld();
    auto dialog = bench::TimedSameJobConnectTo(w.invoiceDrive.Path(), w.hives.File(kHklm),
                                               w.hives.File(kHkcu));
    if (!dialog)
        std::abort(); // the world has lost its invoice
    return dialog;
}

Sample SameJobBeforeConnectTo() {
    return Floor(SameJobConnectTo);
}

void BM_ConnectToSettled(benchmark::State& state) {
    World& w = TheWorld();
    World::UseDrive(w.invoiceDrive);
    const InFolder here(w.empty.Path());
    w.OnlyTheServerList();
    StartAtConnectTo(false, state, false); // the settings a start writes, the history started
    w.SettleSettings();
    RunBesideFloor(
        state, "Connect To, settled", [&state] { return StartAtConnectTo(false, state); },
        BareConnectTo, SameJobBeforeConnectTo);
    World::UseDrive(w.drive);
}
void BM_ConnectToFirstStart(benchmark::State& state) {
    World& w = TheWorld();
    World::UseDrive(w.invoiceDrive);
    const InFolder here(w.empty.Path());
    w.OnlyTheServerList(); // each start leaves the next one only these
    RunBesideFloor(
        state, "Connect To, first start", [&state] { return StartAtConnectTo(true, state); },
        BareConnectTo, SameJobBeforeConnectTo);
    World::UseDrive(w.drive);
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

// Start and floor in turn; the medians are taken over all iterations.
#define ORVEK_STARTS(name)                                                                         \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(48)->UseManualTime()

ORVEK_STARTS(BM_StartUpSettled);
ORVEK_STARTS(BM_StartUpFirstStart);
ORVEK_STARTS(BM_StartUpIn100kFiles);
ORVEK_STARTS(BM_ConnectToSettled);
ORVEK_STARTS(BM_ConnectToFirstStart);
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
    std::printf("\nstart-up to the first window, medians (ms), each beside its floor from the same "
                "iterations (ratio at most 1.15):\n");
    std::printf("  (pair: the median of each iteration's ratio; window thread: its CPU beside the "
                "floor's)\n");
    for (const auto& [name, m] : Results()) {
        std::printf("  %-28s wall %6.3f / %6.3f = %.2f (pair %.2f)   cpu %.2f   window thread "
                    "%.2f\n",
                    name.c_str(), m.wall, m.floorWall, m.wall / m.floorWall, m.paired,
                    m.cpu / m.floorCpu, m.thread / m.floorCpu);
        if (m.sameJobWall > 0)
            std::printf("  %-28s wall %6.3f / %6.3f = %.2f (pair %.2f)   cpu %.2f   (beside the "
                        "same job's floor: settings, folder and file read first)\n",
                        "", m.wall, m.sameJobWall, m.wall / m.sameJobWall, m.sameJobPaired,
                        m.cpu / m.sameJobCpu);
    }
    const auto a = reporter.wall.find("BM_SearchList100kFiles");
    const auto b = reporter.wall.find("BM_SearchList100kFilesLsFloor");
    if (a != reporter.wall.end() && b != reporter.wall.end() && b->second > 0)
        std::printf("the search's lists for 100,000 files / ls: %.2f (at most 2.00)\n",
                    a->second / b->second);
    benchmark::Shutdown();
    return 0;
}
