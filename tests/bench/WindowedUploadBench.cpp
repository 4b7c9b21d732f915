// The upload of a 100,000-line invoice through the real program's windows, beside a floor that
// replays the program's own link bytes, each measured in the same run:
//
// - The case: the main window made as a start makes it, in a fresh context (as a fresh process),
//   finds the invoice on drive C:, checks it and runs the upload; Connect To is confirmed, the
//   codes are typed into the sign-on window's fields and OK is clicked. The clock runs from that
//   click to the closing message box's showing (an event filter on the application sees it; the
//   box is then closed). Both settings conditions: settled (the hives as a start left them, an
//   hour old) and a first start (no user hive, the machine hive written just before: the start
//   writes its defaults moments before the upload).
// - The floor: the requests the program sent from its OK on, captured once by a stand-in server
//   that keeps its exchanges, replayed over one link to the same server as the case, each reply
//   read to its end byte (the link opened and brought to the sign-on window's state untimed).
//
// The stand-in server runs in a child process (this program started again with --stand-in), so
// that its threads' CPU time is not the client's; the CPU time measured is the whole benchmark
// process's, any thread of the client included. After every run, untimed, the server is asked
// whether it stored the invoice whole and recorded no violation. Repetitions of the three are
// interleaved and their medians compared.

#include "app/InvoiceArchive.h"
#include "app/InvoiceCheck.h"
#include "app/MainForm.h"
#include "broker/signon/SignOnWindows.h"
#include "broker/signon/Signon.h"
#include "broker/wire/Link.h"
#include "platform/Context.h"
#include "platform/Hive.h"
#include "platform/Ui.h"
#include "platform/qt/QtUi.h"
#include "tests/support/Programs.h"
#include "tests/support/SiteBuilder.h"
#include "tests/support/TempDir.h"
#include "tools/testserver/TestServer.h"

#include "tests/bench/PlainExchange.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Under callgrind with --collect-atstart=no, only the cases' instructions from OK to the box are
// counted: a measure that the machine's load does not move.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define ORVEK_TOGGLE_COUNTING CALLGRIND_TOGGLE_COLLECT
#else
#define ORVEK_TOGGLE_COUNTING
#endif

namespace {

using namespace orvek;

constexpr int kLines = 100000;
constexpr char kUser[] = "BENCH";
constexpr char kAccess[] = "BENCH001";
constexpr char kVerify[] = "BENCH002";
constexpr char kClosing[] = "INVOICE DATA HAS BEEN TRANSFERRED TO ORVEK";

testserver::Site Site() {
    return test::SiteBuilder().User(kUser, std::string(kAccess) + ";" + kVerify).Build();
}

// Lines of the usual shape; the first line's last field carries a run number, so that no run's
// invoice is the one an earlier run sent (which the program would ask about).
class Invoice {
public:
    Invoice() {
        for (int i = 0; i < kLines; ++i)
            text_ +=
                "IT1*" + std::to_string(i + 1) + "*60*CS*16.8*DS*VN*1234567*ND*12345678901~\r\n";
    }
    const std::string& Numbered(int run) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%07d", run % 10000000);
        text_.replace(text_.find('~') - 7, 7, digits);
        return text_;
    }

private:
    std::string text_;
};

// ---- the stand-in server's process ----------------------------------------------------------

std::string TrimmedLine(std::FILE* in) {
    char line[4096];
    if (!std::fgets(line, sizeof line, in))
        return {};
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Whether the server processed one upload since the last look, of every line once, and recorded no
// violation; "ok" or what is wrong (never a request's bytes: one carries the codes). A server
// that keeps the lines is also asked for the text: the reference file's bytes. Then the records
// are forgotten, unless they are still wanted.
std::string Judge(testserver::TestServer& server, const std::string& reference, bool forget) {
    server.WaitForSessionsEnded(5000);
    if (const auto violations = server.Violations(); !violations.empty()) {
        const std::string& first = violations.front();
        return std::to_string(violations.size()) + " violations, the first by " +
               first.substr(0, first.find(':'));
    }
    const auto log = server.Log();
    const auto processed = std::count_if(log.begin(), log.end(), [](const std::string& line) {
        return line.find(": upload of ") != std::string::npos;
    });
    const auto uploads = server.Uploads();
    if (processed != 1 || uploads.empty())
        return std::to_string(processed) + " uploads were processed";
    const testserver::StoredUpload& u = uploads.back();
    if (u.LineCount != static_cast<std::size_t>(kLines) || u.MissingCount != 0 ||
        u.RepeatedCount != 0 || !u.Problems.empty())
        return "the upload holds " + std::to_string(u.LineCount) + " lines, " +
               std::to_string(u.MissingCount) + " missing, " + std::to_string(u.RepeatedCount) +
               " repeated, " + std::to_string(u.Problems.size()) + " problems";
    if (!u.Lines.empty()) {
        std::string stored;
        for (const std::string& line : u.Lines)
            stored += line + "\r\n";
        if (stored != test::ReadFile(reference))
            return "the stored lines are not the invoice's";
    }
    if (forget)
        server.ClearRecords();
    return "ok";
}

// Commands on standard input, one a line, answered on standard output:
//   mark                  the number of exchanges the capturing server has kept
//   frames                its kept requests on the link, each "index size" and the bytes
//   check main|capture F  Judge() of that server against file F
//
// The server the runs go to keeps no exchange and writes no file (its store's writing would lie
// in the wall time of the case and of the floor alike); it is judged by its counts. The capturing
// server keeps everything, the lines too.
int ServeStandIn() {
    testserver::ServerOptions kept;
    kept.MaxUploadLines = kLines;
    testserver::ServerOptions lean = kept;
    lean.KeepExchanges = false;
    testserver::TestServer capture(Site(), kept);
    testserver::TestServer server(Site(), lean);
    capture.Start();
    server.Start();
    std::printf("%d %d\n", server.Port(), capture.Port());
    std::fflush(stdout);
    for (std::string command; !(command = TrimmedLine(stdin)).empty();) {
        if (command == "mark") {
            std::printf("%zu\n", capture.Exchanges().size());
        } else if (command == "frames") {
            const auto exchanges = capture.Exchanges();
            for (std::size_t i = 0; i < exchanges.size(); ++i) {
                const auto& e = exchanges[i];
                if (e.Procedure == testserver::kHandshake || e.Procedure == testserver::kGoodbye)
                    continue;
                std::printf("%zu %zu\n", i, e.Request.size());
                std::fwrite(e.Request.data(), 1, e.Request.size(), stdout);
            }
            std::printf("end\n");
        } else if (command.rfind("check main ", 0) == 0) {
            std::printf("%s\n", Judge(server, command.substr(11), true).c_str());
        } else if (command.rfind("check capture ", 0) == 0) {
            std::printf("%s\n", Judge(capture, command.substr(14), false).c_str());
        } else {
            std::printf("unknown command\n");
        }
        std::fflush(stdout);
    }
    server.Stop();
    capture.Stop();
    return 0;
}

// ---- the benchmark's side -------------------------------------------------------------------

// The stand-in server's process and its two servers: the one the runs go to, and the one that
// keeps every exchange, for the capture.
class StandIn {
public:
    explicit StandIn(const std::string& self) {
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe");
        test::ProgramIo io;
        io.input = toChild[0];
        io.output = fromChild[1];
        io.errorFile = folder_.File("stand-in.err");
        program_ =
            std::make_unique<test::Program>(std::vector<std::string>{self, "--stand-in"}, io);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        to_ = ::fdopen(toChild[1], "w");
        from_ = ::fdopen(fromChild[0], "r");
        if (std::sscanf(TrimmedLine(from_).c_str(), "%d %d", &port_, &capturePort_) != 2)
            throw std::runtime_error("the stand-in server did not start");
    }
    ~StandIn() {
        std::fclose(to_);
        program_->Stop(5000);
        std::fclose(from_);
    }

    int Port() const { return port_; }
    int CapturePort() const { return capturePort_; }

    std::string Ask(const std::string& command) {
        std::fprintf(to_, "%s\n", command.c_str());
        std::fflush(to_);
        return TrimmedLine(from_);
    }

    // The kept requests from exchange `from` on, and those before it.
    void Frames(std::size_t from, std::vector<std::string>& before,
                std::vector<std::string>& after) {
        std::fprintf(to_, "frames\n");
        std::fflush(to_);
        for (;;) {
            const std::string head = TrimmedLine(from_);
            if (head == "end" || head.empty())
                return;
            std::size_t index = 0, size = 0;
            if (std::sscanf(head.c_str(), "%zu %zu", &index, &size) != 2)
                throw std::runtime_error("the frames were not read");
            std::string bytes(size, '\0');
            if (std::fread(bytes.data(), 1, size, from_) != size)
                throw std::runtime_error("the frames were not read");
            (index < from ? before : after).push_back(std::move(bytes));
        }
    }

private:
    test::TempDir folder_;
    std::unique_ptr<test::Program> program_;
    std::FILE* to_ = nullptr;
    std::FILE* from_ = nullptr;
    int port_ = 0;
    int capturePort_ = 0;
};

enum class Settings { Settled, FirstStart };

// The user's answers to the windows of a run. Connect To is confirmed and the codes are typed
// once each window has shown (its own loop runs then); the clock starts at the OK click and stops
// when the first message box shows; every box is closed with OK.
class Answers final : public QObject {
public:
    std::function<void()> atOk;
    std::function<void()> atBox;
    std::string boxText;
    int boxes = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        auto* window = static_cast<QWidget*>(watched);
        if (!window->isWindow())
            return false;
        if (auto* box = qobject_cast<QMessageBox*>(window)) {
            if (boxes++ == 0) {
                if (atBox)
                    atBox();
                boxText = box->text().toStdString();
            }
            QTimer::singleShot(0, box, [box] {
                if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                    ok->click();
                else
                    box->reject();
            });
        } else if (window->objectName() == QLatin1String("rpcConfig")) {
            QTimer::singleShot(0, window, [window] {
                if (auto* ok = window->findChild<QPushButton*>(QStringLiteral("btnOk")))
                    ok->click();
            });
        } else if (auto* signOn = qobject_cast<TfrmSignon*>(window)) {
            QTimer::singleShot(0, signOn, [this, signOn] {
                // A user reads and types for seconds: what the start writes to its settings
                // beside the windows is in the files by the time of the OK.
                hive::FinishWrites();
                QTest::keyClicks(signOn->accessCode, QString::fromLatin1(kAccess));
                QTest::keyClicks(signOn->verifyCode, QString::fromLatin1(kVerify));
                if (atOk)
                    atOk();
                QTest::mouseClick(signOn->btnOk, Qt::LeftButton);
            });
        }
        return false;
    }
};

class Bench {
public:
    explicit Bench(const std::string& self) : standIn_(self) {
        ::setenv("ORVEK_DRIVES", ("C=" + drive_.Path()).c_str(), 1);
        ::setenv("ORVEK_HKLM", Hklm().c_str(), 1);
        ::setenv("ORVEK_HKCU", Hkcu().c_str(), 1);
        ::setenv("XDG_DATA_HOME", data_.Path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", data_.File("config").c_str(), 1);
        qApp->installEventFilter(&answers_);
    }

    StandIn& Server() { return standIn_; }

    // The frames of one run, captured; a run to the main server leaves the hives a settled
    // workstation has.
    void Prepare() {
        std::string problem;
        std::size_t mark = 0;
        FirstStartHives(standIn_.CapturePort());
        Run([&] { mark = std::stoul(standIn_.Ask("mark")); }, {}, problem);
        if (problem.empty())
            problem = Judged("capture");
        if (!problem.empty())
            throw std::runtime_error("the capture run failed: " + problem);
        captured_ = reference_.Write("captured.txt", test::ReadFile(reference_.File("last-sent")));
        standIn_.Frames(mark, beforeOk_, fromOk_);
        if (fromOk_.empty())
            throw std::runtime_error("nothing was captured");
        FirstStartHives(standIn_.Port());
        Run({}, {}, problem);
        if (problem.empty())
            problem = Judged("main");
        if (!problem.empty())
            throw std::runtime_error("the settling run failed: " + problem);
        settledHklm_ = test::ReadFile(Hklm());
        settledHkcu_ = test::ReadFile(Hkcu());
    }

    // One run of the windows in the given settings; the clock calls come at OK and at the box.
    // Empty, or what went wrong.
    std::string Case(Settings settings, const std::function<void()>& atOk,
                     const std::function<void()>& atBox) {
        if (settings == Settings::FirstStart)
            FirstStartHives(standIn_.Port());
        else
            SettledHives();
        std::string problem;
        Run(atOk, atBox, problem);
        return problem.empty() ? Judged("main") : problem;
    }

    // The floor's link, opened and brought to the state the sign-on window left it in.
    sock::TSocket OpenFloorLink(int& flags) {
        const sock::TSocket link = OpenLink(false, "127.0.0.1", standIn_.Port(), 30);
        flags = ::fcntl(link, F_GETFL);
        ::fcntl(link, F_SETFL, flags & ~O_NONBLOCK);
        for (const std::string& frame : beforeOk_)
            if (!bench::PlainExchange(link, frame))
                throw std::runtime_error("the link failed before OK");
        return link;
    }
    bool Replay(sock::TSocket link) const {
        return std::all_of(fromOk_.begin(), fromOk_.end(),
                           [link](const std::string& f) { return bench::PlainExchange(link, f); });
    }
    std::string CloseFloorLink(sock::TSocket link, int flags) {
        ::fcntl(link, F_SETFL, flags);
        CloseLink(link);
        const std::string judged = standIn_.Ask("check main " + captured_);
        return judged == "ok" ? std::string() : judged;
    }

private:
    std::string Hklm() const { return hives_.File("HKEY_LOCAL_MACHINE.reg"); }
    std::string Hkcu() const { return hives_.File("HKEY_CURRENT_USER.reg"); }

    // What an administrator leaves before a first start: the machine hive with the one server,
    // written now; no user hive.
    void FirstStartHives(int port) const {
        std::filesystem::remove(Hkcu());
        hives_.Write("HKEY_LOCAL_MACHINE.reg",
                     "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Orvek\\Broker\\Servers]\r\n"
                     "\"127.0.0.1," +
                         std::to_string(port) + "\"=\"\"\r\n");
    }
    // The hives as a start left them, an hour ago.
    void SettledHives() const {
        hives_.Write("HKEY_LOCAL_MACHINE.reg", settledHklm_);
        hives_.Write("HKEY_CURRENT_USER.reg", settledHkcu_);
        const timespec hourAgo[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
        for (const std::string& file : {Hklm(), Hkcu()})
            ::utimensat(AT_FDCWD, file.c_str(), hourAgo, 0);
    }

    std::string Judged(const char* server) {
        const std::string judged =
            standIn_.Ask(std::string("check ") + server + " " + reference_.File("last-sent"));
        return judged == "ok" ? std::string() : judged;
    }

    // The program's start with a fresh invoice on C:, to its end.
    void Run(const std::function<void()>& atOk, const std::function<void()>& atBox,
             std::string& problem) {
        const std::string& invoice = invoice_.Numbered(++runs_);
        // The name carries the check's value of the file's length, as the wholesaler's does.
        const std::string name =
            "20041234567891$RTQ" + app::InvoiceCheckValue(std::ssize(invoice)) + "AV.DAT";
        // Downloaded a while before: on the disk, not in pages still to be written.
        const int fd = ::open(drive_.Write(name, invoice).c_str(), O_RDONLY | O_CLOEXEC);
        ::fsync(fd);
        ::close(fd);
        reference_.Write("last-sent", invoice);
        answers_.atOk = atOk;
        answers_.atBox = atBox;
        answers_.boxes = 0;
        answers_.boxText.clear();
        {
            Context context;
            const ScopedContext in(context);
            ui::InstallQtBackend();
            InstallSignOnWindows();
            ui::SetApplicationTitle("KESTRANE UPLOAD");
            app::TForm1 form;
            if (!ui::TerminateRequested())
                problem = "the program did not end; its messages: " +
                          form.MemoLines().join(QLatin1Char(' ')).toStdString();
        }
        // The program's queued quit must not end a later run's dialog.
        QCoreApplication::removePostedEvents(qApp);
        if (problem.empty() && (answers_.boxes != 1 || answers_.boxText != kClosing))
            problem = std::to_string(answers_.boxes) + " boxes, the first " +
                      (answers_.boxText.empty() ? std::string("none") : answers_.boxText);
        if (problem.empty() && std::filesystem::exists(drive_.File(name)))
            problem = "the invoice is still on C:";
        // The archived file goes; its folder stays, as on a workstation that has sent before.
        for (const app::Shelf shelf : {app::Shelf::Sent, app::Shelf::Failed})
            if (std::filesystem::is_directory(app::ShelfFolder(shelf)))
                for (const auto& file :
                     std::filesystem::directory_iterator(app::ShelfFolder(shelf)))
                    std::filesystem::remove(file.path());
    }

    StandIn standIn_;
    test::TempDir drive_;
    test::TempDir hives_;
    test::TempDir data_;
    test::TempDir reference_;
    Answers answers_;
    Invoice invoice_;
    int runs_ = 0;
    std::string captured_;
    std::vector<std::string> beforeOk_;
    std::vector<std::string> fromOk_;
    std::string settledHklm_;
    std::string settledHkcu_;
};

Bench* theBench = nullptr;

// The process's user and system CPU time so far, in milliseconds: the counters that split the
// measured CPU, to tell the program's own work from the kernel's.
struct CpuSplit {
    double user = 0, system = 0;
    static CpuSplit Now() {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const auto ms = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
        };
        return {ms(usage.ru_utime), ms(usage.ru_stime)};
    }
    void Add(const CpuSplit& from, const CpuSplit& to) {
        user += to.user - from.user;
        system += to.system - from.system;
    }
    void Report(benchmark::State& state) const {
        const auto runs =
            static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
        state.counters["user ms"] = user / runs;
        state.counters["sys ms"] = system / runs;
    }
};

// The clock runs only between the OK click and the box.
void Windowed(benchmark::State& state, Settings settings) {
    std::uint64_t parses = 0, rewrites = 0;
    CpuSplit split;
    for (auto _ : state) {
        state.PauseTiming();
        bool timing = false;
        std::uint64_t parsesAtOk = 0, rewritesAtOk = 0;
        CpuSplit atOk;
        const std::string problem = theBench->Case(
            settings,
            [&] {
                parsesAtOk = hive::FileParses();
                rewritesAtOk = hive::FileRewrites();
                atOk = CpuSplit::Now();
                ORVEK_TOGGLE_COUNTING;
                timing = true;
                state.ResumeTiming();
            },
            [&] {
                if (timing) {
                    state.PauseTiming();
                    split.Add(atOk, CpuSplit::Now());
                    ORVEK_TOGGLE_COUNTING;
                }
                timing = false;
                parses += hive::FileParses() - parsesAtOk;
                rewrites += hive::FileRewrites() - rewritesAtOk;
            });
        if (timing)
            state.PauseTiming();
        state.ResumeTiming();
        if (!problem.empty()) {
            state.SkipWithError(problem.c_str());
            break;
        }
    }
    const auto runs =
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["hive parses"] = static_cast<double>(parses) / runs;
    state.counters["hive rewrites"] = static_cast<double>(rewrites) / runs;
    split.Report(state);
}

void BM_WindowedUploadSettled(benchmark::State& state) {
    Windowed(state, Settings::Settled);
}
void BM_WindowedUploadFirstStart(benchmark::State& state) {
    Windowed(state, Settings::FirstStart);
}

void BM_ReplayFloor(benchmark::State& state) {
    CpuSplit split;
    for (auto _ : state) {
        state.PauseTiming();
        int flags = 0;
        const sock::TSocket link = theBench->OpenFloorLink(flags);
        state.ResumeTiming();
        const CpuSplit from = CpuSplit::Now();
        const bool replayed = theBench->Replay(link);
        state.PauseTiming();
        split.Add(from, CpuSplit::Now());
        const std::string problem = theBench->CloseFloorLink(link, flags);
        state.ResumeTiming();
        if (!replayed || !problem.empty()) {
            state.SkipWithError(replayed ? problem.c_str() : "the link failed");
            break;
        }
    }
    split.Report(state);
}

void Repeated(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->UseRealTime()
        ->MeasureProcessCPUTime()
        ->ReportAggregatesOnly(true);
}
BENCHMARK(BM_WindowedUploadSettled)->Apply(Repeated);
BENCHMARK(BM_WindowedUploadFirstStart)->Apply(Repeated);
BENCHMARK(BM_ReplayFloor)->Apply(Repeated);

// Prints as usual and keeps the medians, for the ratios at the end.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.aggregate_name == "median" && !run.error_occurred)
                medians[run.run_name.function_name] = {run.GetAdjustedRealTime(),
                                                       run.GetAdjustedCPUTime()};
    }
    struct Median {
        double wall = 0, cpu = 0;
    };
    std::map<std::string, Median> medians;
};

// The offscreen platform's note on every window shown says nothing about the upload.
void QuietPlatformNotes(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains(QLatin1String("propagateSizeHints")))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--stand-in") == 0)
        return ServeStandIn();
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Nine repetitions, interleaved, unless the command line says otherwise: the case and its
    // floor meet the same load.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string repetitions = "--benchmark_repetitions=9";
    for (std::string* flag : {&interleave, &repetitions})
        if (std::none_of(args.begin(), args.end(), [flag](const char* a) {
                return std::string(a).rfind(flag->substr(0, flag->find('=')), 0) == 0;
            }))
            args.insert(args.begin() + 1, flag->data());
    int count = static_cast<int>(args.size());
    qInstallMessageHandler(QuietPlatformNotes);
    QApplication application(count, args.data());
    benchmark::Initialize(&count, args.data());
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 1;
    self[n] = '\0';
    Bench bench(self);
    theBench = &bench;
    try {
        bench.Prepare();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto floor = reporter.medians.find("BM_ReplayFloor");
    for (const auto& [name, label] :
         {std::pair{"BM_WindowedUploadSettled", "settled"},
          std::pair{"BM_WindowedUploadFirstStart", "as a first start leaves them"}}) {
        const auto it = reporter.medians.find(name);
        if (it == reporter.medians.end() || floor == reporter.medians.end()) {
            std::printf("\nupload of %d lines through the windows, settings %s: not measured\n",
                        kLines, label);
            continue;
        }
        std::printf("\nupload of %d lines through the windows, settings %s / the replay floor: "
                    "cpu %.2f (at most 1.30), wall %.2f (at most 1.15)",
                    kLines, label, it->second.cpu / floor->second.cpu,
                    it->second.wall / floor->second.wall);
    }
    std::printf("\n");
    theBench = nullptr;
    benchmark::Shutdown();
    return 0;
}
