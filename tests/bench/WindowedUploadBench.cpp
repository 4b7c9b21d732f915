// The upload of a 100,000-line invoice through the real program's windows, beside two floors,
// each measured in the same run:
//
// - The case: the main window made as a start makes it, in a fresh context (as a fresh process),
//   finds the invoice on drive C:, checks it and runs the upload; each window is answered as a
//   user answers it, once it has painted: Connect To is confirmed, the codes are typed into the
//   sign-on window's fields and OK is clicked. The clock runs from that click to the closing
//   message box's showing (an event filter on the application sees it; the box is closed once it
//   has painted). Both settings conditions: settled (the hives as a start left them, an hour old)
//   and a first start (no user hive, the machine hive written just before: the start writes its
//   defaults moments before the upload).
// - The replay floor: the requests the program sent from its OK on, captured once by a stand-in
//   server that keeps its exchanges, replayed over one link to the same server as the case, each
//   reply read to its end byte (the link opened and brought to the sign-on window's state
//   untimed).
// - The whole-job floor: the same replay, and between its requests where the program does them
//   the rest of the job with the least work: the history's three rows of the stages after the
//   sign-on written through SQLite's own interface into a history file of the program's kind,
//   the invoice renamed into an archive folder, and a bare message box with the closing text, its
//   icon and its button shown on a plain window (the clock stops at its showing, as the case's).
//
// The stand-in server runs in a child process, so that its threads' CPU time is not the
// client's; the CPU time measured is the whole benchmark process's, any thread of the client
// included. The client and the stand-in each run on a CPU of their own (see --cpus). After every
// run, untimed, the server is asked whether it stored the invoice whole and recorded no
// violation. The four run in rounds, in an order shuffled in each round; the ratios are given
// as the ratio of the medians and as the median of the rounds' own ratios, with their spread.

#include "app/InvoiceArchive.h"
#include "app/InvoiceCheck.h"
#include "app/InvoiceUpload.h"
#include "app/MainForm.h"
#include "app/UploadHistory.h"
#include "broker/signon/SignOnWindows.h"
#include "broker/signon/Signon.h"
#include "broker/wire/Link.h"
#include "platform/Context.h"
#include "platform/Hive.h"
#include "platform/Ui.h"
#include "platform/qt/QtUi.h"
#include "tests/bench/FloorHistory.h"
#include "tests/bench/Pinning.h"
#include "tests/bench/PlainExchange.h"
#include "tests/bench/Rounds.h"
#include "tests/bench/WindowedStandIn.h"
#include "tests/support/TempDir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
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
using bench::Sample;
using bench::StandIn;

constexpr int kLines = bench::kWindowedLines;
constexpr char kAccess[] = "BENCH001";
constexpr char kVerify[] = "BENCH002";
constexpr char kTitle[] = "KESTRANE UPLOAD";
constexpr char kClosing[] = "INVOICE DATA HAS BEEN TRANSFERRED TO ORVEK";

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

// An invoice's name carries the check's value of the file's length, as the wholesaler's does.
std::string InvoiceName(const std::string& invoice) {
    return "20041234567891$RTQ" + app::InvoiceCheckValue(std::ssize(invoice)) + "AV.DAT";
}

// Written a while before: on the disk, not in pages still to be written.
void WriteSettled(const test::TempDir& folder, const std::string& name, const std::string& bytes) {
    const int fd = ::open(folder.Write(name, bytes).c_str(), O_RDONLY | O_CLOEXEC);
    ::fsync(fd);
    ::close(fd);
}

enum class Settings { Settled, FirstStart };

// The user's answers to the windows of a run, each given once the window has painted (a user
// answers what is on the screen; the program does some of its work after a window's first
// paint): Connect To is confirmed; the codes are typed into the sign-on window, and once they are
// painted OK is pressed and, once that is painted, let go; every message box is closed with OK.
// `atOk` runs just before that click, `atBox` when the first message box shows.
class Answers final : public QObject {
public:
    std::function<void()> atOk;
    std::function<void()> atBox;
    std::string boxText;
    int boxes = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((type != QEvent::Show && type != QEvent::Paint) || !watched->isWidgetType())
            return false;
        auto* window = static_cast<QWidget*>(watched);
        if (!window->isWindow())
            return false;
        if (type == QEvent::Show) {
            if (auto* box = qobject_cast<QMessageBox*>(window); box && boxes++ == 0) {
                if (atBox)
                    atBox();
                boxText = box->text().toStdString();
            }
            // A window that never paints is answered all the same.
            QTimer::singleShot(2000, window, [this, window] { Answer(window); });
        } else {
            // After what the paint queued, and what that queues.
            QTimer::singleShot(0, window, [this, window] {
                QTimer::singleShot(0, window, [this, window] { Answer(window); });
            });
        }
        return false;
    }

private:
    void Answer(QWidget* window) {
        if (window->property("benchAnswered").toBool())
            return;
        if (auto* box = qobject_cast<QMessageBox*>(window)) {
            window->setProperty("benchAnswered", true);
            if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->reject();
        } else if (window->objectName() == QLatin1String("rpcConfig")) {
            window->setProperty("benchAnswered", true);
            if (auto* ok = window->findChild<QPushButton*>(QStringLiteral("btnOk")))
                ok->click();
        } else if (auto* signOn = qobject_cast<TfrmSignon*>(window)) {
            window->setProperty("benchAnswered", true);
            // A user reads and types for seconds: what the start writes to its settings beside
            // the windows is in the files by the time of the OK.
            hive::FinishWrites();
            QTest::keyClicks(signOn->accessCode, QString::fromLatin1(kAccess));
            QTest::keyClicks(signOn->verifyCode, QString::fromLatin1(kVerify));
            // What was typed, and then the pressed button, are on the screen before the button is
            // let go: the click that starts the upload.
            signOn->repaint();
            QTest::mousePress(signOn->btnOk, Qt::LeftButton);
            signOn->repaint();
            if (atOk)
                atOk();
            QTest::mouseRelease(signOn->btnOk, Qt::LeftButton);
        }
    }
};

// The whole-job floor's own places: a drive folder for the invoice, an archive folder on the
// same file system, and a history file of the program's kind.
class JobPlace {
public:
    JobPlace() : history_(folder_.File("history.sqlite")) {
        for (const char* sub : {"C", "sent"})
            std::filesystem::create_directory(folder_.File(sub));
    }
    bench::FloorHistory& History() { return history_; }
    std::string Drive(const std::string& name) const { return folder_.File("C/" + name); }
    std::string Archive(const std::string& name) const { return folder_.File("sent/" + name); }
    void PutInvoice(const std::string& name, const std::string& bytes) const {
        WriteSettled(folder_, "C/" + name, bytes);
    }

private:
    test::TempDir folder_;
    bench::FloorHistory history_;
};

class Bench {
public:
    Bench(const std::string& self, int standInCpu) : standIn_(self, standInCpu) {
        ::setenv("ORVEK_DRIVES", ("C=" + drive_.Path()).c_str(), 1);
        ::setenv("ORVEK_HKLM", Hklm().c_str(), 1);
        ::setenv("ORVEK_HKCU", Hkcu().c_str(), 1);
        ::setenv("XDG_DATA_HOME", data_.Path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", data_.File("config").c_str(), 1);
        qApp->installEventFilter(&answers_);
    }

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
        // The program writes the sending stage after the opening call, the transferred stage
        // before the processing call, and the processed stage after it.
        const auto upload = [](const bench::KeptFrame& f) {
            return f.procedure == app::kUploadProcedure;
        };
        const auto opening = std::find_if(fromOk_.begin(), fromOk_.end(), upload);
        const auto processing = std::find_if(fromOk_.rbegin(), fromOk_.rend(), upload);
        if (opening == fromOk_.end() || processing.base() - 1 == opening)
            throw std::runtime_error("the capture holds no upload");
        sendingAt_ = static_cast<std::size_t>(opening - fromOk_.begin()) + 1;
        processingAt_ = static_cast<std::size_t>(processing.base() - 1 - fromOk_.begin());
        FirstStartHives(standIn_.Port());
        Run({}, {}, problem);
        if (problem.empty())
            problem = Judged("main");
        if (!problem.empty())
            throw std::runtime_error("the settling run failed: " + problem);
        settledHklm_ = test::ReadFile(Hklm());
        settledHkcu_ = test::ReadFile(Hkcu());
    }

    // One run of the windows in the given settings, timed from OK to the box.
    bool Case(Settings settings, Sample& sample, std::string& problem) {
        if (settings == Settings::FirstStart)
            FirstStartHives(standIn_.Port());
        else
            SettledHives();
        bench::Stopwatch watch(bench::Stopwatch::Cpu::Process);
        bool timing = false, timed = false;
        std::uint64_t parses = 0, rewrites = 0;
        Run(
            [&] {
                parses = hive::FileParses();
                rewrites = hive::FileRewrites();
                ORVEK_TOGGLE_COUNTING;
                timing = true;
                watch.Start();
            },
            [&] {
                if (!timing)
                    return;
                sample = watch.Stop();
                ORVEK_TOGGLE_COUNTING;
                timing = false;
                timed = true;
                Counts& counts = counts_[static_cast<int>(settings)];
                counts.parses += hive::FileParses() - parses;
                counts.rewrites += hive::FileRewrites() - rewrites;
                ++counts.runs;
            },
            problem);
        if (timing)
            ORVEK_TOGGLE_COUNTING;
        if (problem.empty())
            problem = Judged("main");
        if (problem.empty() && !timed)
            problem = "the clock did not run from OK to the box";
        return problem.empty();
    }

    // The program's requests from its OK on, replayed over a link brought to the sign-on
    // window's state.
    bool ReplayFloor(Sample& sample, std::string& problem) {
        int flags = 0;
        const sock::TSocket link = OpenFloorLink(flags);
        bench::Stopwatch watch(bench::Stopwatch::Cpu::Process);
        watch.Start();
        const bool replayed = Replay(link, 0, fromOk_.size());
        sample = watch.Stop();
        problem = CloseFloorLink(link, flags);
        if (!replayed)
            problem = "the link failed";
        return problem.empty();
    }

    // The same replay with the history's stages, the archive's rename and the closing box
    // where the program has them.
    bool JobFloor(Sample& sample, std::string& problem) {
        const std::string& invoice = invoice_.Numbered(++runs_);
        const std::string name = InvoiceName(invoice);
        const std::string archived = job_.Archive(name + ".1");
        job_.PutInvoice(name, invoice);
        if (!job_.History().Started(name, "RTQ", kLines, std::ssize(invoice), "00000000",
                                    standIn_.Port())) {
            problem = "the history's first row was not written";
            return false;
        }
        QWidget owner;
        owner.resize(400, 300);
        owner.show();
        if (!QTest::qWaitForWindowExposed(&owner)) {
            problem = "the box's window did not show";
            return false;
        }
        int flags = 0;
        const sock::TSocket link = OpenFloorLink(flags);
        bench::Stopwatch watch(bench::Stopwatch::Cpu::Process);
        bool timing = true;
        answers_.boxes = 0;
        answers_.boxText.clear();
        answers_.atBox = [&] {
            sample = watch.Stop();
            timing = false;
        };
        bench::FloorHistory& history = job_.History();
        watch.Start();
        bool ok =
            Replay(link, 0, sendingAt_) &&
            history.Stage(app::outcome::kSending, "7", "UPLOADER,PHARMACY", "sign-on", {}, false) &&
            Replay(link, sendingAt_, processingAt_) &&
            ::rename(job_.Drive(name).c_str(), archived.c_str()) == 0 &&
            history.Stage(app::outcome::kTransferred, "7", "UPLOADER,PHARMACY", "sending lines",
                          archived, false) &&
            Replay(link, processingAt_, fromOk_.size()) &&
            history.Stage(app::outcome::kProcessed, "7", "UPLOADER,PHARMACY", {}, archived, true);
        if (ok) {
            QMessageBox box(QMessageBox::Information, QString::fromLatin1(kTitle),
                            QString::fromLatin1(kClosing), QMessageBox::Ok, &owner);
            box.exec();
        }
        answers_.atBox = {};
        problem = CloseFloorLink(link, flags);
        ::unlink(archived.c_str());
        if (!ok)
            problem = "the replay, a row or the rename failed";
        else if (timing || answers_.boxes != 1 || answers_.boxText != kClosing)
            problem = "the box was not seen";
        return problem.empty();
    }

    // The hive parses and rewrites of the cases' timed spans, per run.
    void PrintCounts() const {
        for (const Settings settings : {Settings::Settled, Settings::FirstStart}) {
            const Counts& c = counts_[static_cast<int>(settings)];
            const double runs = std::max(1, c.runs);
            std::printf("%s: hive parses %.2f, hive rewrites %.2f a run, from OK to the box\n",
                        settings == Settings::Settled ? "settled" : "first start",
                        static_cast<double>(c.parses) / runs,
                        static_cast<double>(c.rewrites) / runs);
        }
    }

private:
    struct Counts {
        std::uint64_t parses = 0, rewrites = 0;
        int runs = 0;
    };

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

    // A floor's link, opened and brought to the state the sign-on window left it in.
    sock::TSocket OpenFloorLink(int& flags) {
        const sock::TSocket link = OpenLink(false, "127.0.0.1", standIn_.Port(), 30);
        flags = ::fcntl(link, F_GETFL);
        ::fcntl(link, F_SETFL, flags & ~O_NONBLOCK);
        for (const bench::KeptFrame& frame : beforeOk_)
            if (!bench::PlainExchange(link, frame.bytes))
                throw std::runtime_error("the link failed before OK");
        return link;
    }
    bool Replay(sock::TSocket link, std::size_t from, std::size_t to) const {
        for (std::size_t i = from; i < to; ++i)
            if (!bench::PlainExchange(link, fromOk_[i].bytes))
                return false;
        return true;
    }
    std::string CloseFloorLink(sock::TSocket link, int flags) {
        ::fcntl(link, F_SETFL, flags);
        CloseLink(link);
        const std::string judged = standIn_.Ask("check main " + captured_);
        return judged == "ok" ? std::string() : judged;
    }

    // The program's start with a fresh invoice on C:, to its end.
    void Run(const std::function<void()>& atOk, const std::function<void()>& atBox,
             std::string& problem) {
        const std::string& invoice = invoice_.Numbered(++runs_);
        const std::string name = InvoiceName(invoice);
        WriteSettled(drive_, name, invoice);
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
            ui::SetApplicationTitle(kTitle);
            app::TForm1 form;
            if (!ui::TerminateRequested())
                problem = "the program did not end; its messages: " +
                          form.MemoLines().join(QLatin1Char(' ')).toStdString();
        }
        answers_.atOk = {};
        answers_.atBox = {};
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
    JobPlace job_;
    Invoice invoice_;
    int runs_ = 0;
    std::string captured_;
    std::vector<bench::KeptFrame> beforeOk_;
    std::vector<bench::KeptFrame> fromOk_;
    std::size_t sendingAt_ = 0;
    std::size_t processingAt_ = 0;
    std::string settledHklm_;
    std::string settledHkcu_;
    Counts counts_[2];
};

// The offscreen platform's note on every window shown says nothing about the upload.
void QuietPlatformNotes(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains(QLatin1String("propagateSizeHints")))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

void PrintRatios(const bench::Rounds& rounds, int item, int floor, const char* what) {
    const auto cpu = rounds.Of(item, floor, &Sample::cpu);
    const auto wall = rounds.Of(item, floor, &Sample::wall);
    std::printf("%s\n  cpu %s\n  wall %s\n", what, bench::Described(cpu).c_str(),
                bench::Described(wall).c_str());
}

} // namespace

// Options: --rounds=N (120), --cpus=A,B (the benchmark on CPU A, the stand-in server on CPU B),
// --cpus=auto (the two idlest CPUs at the start, the default) or --cpus=off.
int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--stand-in") == 0)
        return bench::ServeStandIn(std::atoi(argv[2]));
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int rounds = std::atoi(bench::TakeOption(argc, argv, "rounds", "120").c_str());
    int benchCpu = -1, standInCpu = -1;
    if (!bench::ChooseCpus(bench::TakeOption(argc, argv, "cpus", "auto"), benchCpu, standInCpu)) {
        std::fprintf(stderr, "--cpus=A,B, auto or off\n");
        return 2;
    }
    // Before any thread is made: the client's threads all run on the one CPU.
    if (benchCpu >= 0 && !bench::PinToCpu(benchCpu)) {
        std::fprintf(stderr, "cannot run on CPU %d\n", benchCpu);
        return 2;
    }
    qInstallMessageHandler(QuietPlatformNotes);
    QApplication application(argc, argv);
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 1;
    self[n] = '\0';
    try {
        Bench b(self, standInCpu);
        b.Prepare();
        bench::Rounds r;
        const int settled = r.Add("settled, OK to box", [&b](Sample& s, std::string& problem) {
            return b.Case(Settings::Settled, s, problem);
        });
        const int firstStart =
            r.Add("first start, OK to box", [&b](Sample& s, std::string& problem) {
                return b.Case(Settings::FirstStart, s, problem);
            });
        const int replay = r.Add("replay floor", [&b](Sample& s, std::string& problem) {
            return b.ReplayFloor(s, problem);
        });
        const int job = r.Add("whole-job floor", [&b](Sample& s, std::string& problem) {
            return b.JobFloor(s, problem);
        });
        // The first round is not counted: the first box and the first rows pay for warming up.
        for (int i = 0; i <= rounds; ++i) {
            if (const std::string problem = r.RunRound(); !problem.empty()) {
                std::fprintf(stderr, "%s\n", problem.c_str());
                return 1;
            }
            if (i == 0)
                r.Forget();
        }
        std::printf("client on CPU %d, stand-in server on CPU %d (-1: not pinned)\n", benchCpu,
                    standInCpu);
        r.PrintItems();
        b.PrintCounts();
        std::printf("\nupload of %d lines through the windows, OK to the closing box; "
                    "limits: cpu at most 1.30, wall at most 1.15\n",
                    kLines);
        PrintRatios(r, settled, replay, "settled / the replay floor");
        PrintRatios(r, settled, job, "settled / the whole-job floor");
        PrintRatios(r, firstStart, replay, "first start / the replay floor");
        PrintRatios(r, firstStart, job, "first start / the whole-job floor");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
