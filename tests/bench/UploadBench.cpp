// The upload's benchmarks, each beside a floor measured in the same run:
//
// - The whole upload of a 100,000-line invoice as the window runs it, the closing box aside: the
//   file read and checked, its record in the history (the CRC-32, the look-up of an earlier
//   upload, every stage in its own transaction), the calls through the broker (context steps,
//   batches of 1001, the list resets, the message loop let run as the window does), the file
//   moved into the archive and the second deletion. The floor does the same job with the least
//   work: the file read in chunks with its CRC-32 taken from each chunk, the same rows written
//   to a history of its own, the very request bytes that upload sent replayed over one
//   signed-on connection to the same server (each reply read to its end byte), and the file
//   renamed into the archive. The two run in rounds (150, the benchmark's iterations),
//   both in each round in a shuffled order; the ratio is given as the ratio of the medians and
//   as the median of the rounds' own ratios, with their spread. Wall time and the calling
//   thread's CPU time (the server's threads are not counted) are both reported, the upload's side
//   and the server's threads each on a CPU of their own (see --cpus). Run it with
//   --settings=settled (the default) and --settings=first-start.
// - What the history and the archive add, on their own.
// - The lines view of a 1,000,000-line invoice: the file loaded into ListBox1's model and shown,
//   in turns with a floor that reads the same file in chunks and finds its line breaks; the ratio
//   is the median of the pairs'. The memory the model holds is reported against the file's size.
//
// At the end the ratios to the floors are printed beside their limits.

#include "app/InvoiceArchive.h"
#include "app/InvoiceLines.h"
#include "app/InvoiceLinesView.h"
#include "app/InvoiceUpload.h"
#include "app/UploadHistory.h"
#include "app/UploadRecord.h"
#include "broker/core/RPCBroker.h"
#include "broker/params/Params.h"
#include "broker/wire/Exchange.h"
#include "broker/wire/Link.h"
#include "broker/wire/Scramble.h"
#include "platform/Hive.h"
#include "platform/Ui.h"
#include "tests/support/SiteBuilder.h"
#include "tests/support/TempDir.h"
#include "tools/testserver/TestServer.h"

#include <QApplication>

#include "tests/bench/ChunkedRead.h"
#include "tests/bench/Pinning.h"
#include "tests/bench/PlainExchange.h"
#include "tests/bench/Rounds.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace orvek;

constexpr int kUploadLines = 100000;
constexpr int kViewLines = 1000000;
constexpr char kCodes[] = "BENCH001;BENCH002";
constexpr char kInvoiceName[] = "20041234567891$RTQ0AV.DAT";

std::string Invoice(int lines) {
    std::string text;
    text.reserve(static_cast<std::size_t>(lines) * 64);
    for (int i = 0; i < lines; ++i) {
        text += "IT1*" + std::to_string(i + 1) + "*60*CS*16.8*DS*VN*1234567*ND*12345678901~";
        text += "\r\n";
    }
    return text;
}

// The least any reader of a file does: its bytes read in chunks of 64 KiB and its line breaks
// found, nothing kept. Returns the number of LF.
std::size_t LinesInChunks(const std::string& path) {
    static std::vector<char> chunk(std::size_t{1} << 16);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t lines = 0;
    for (ssize_t n; (n = ::read(fd, chunk.data(), chunk.size())) > 0;) {
        const char* const end = chunk.data() + n;
        for (const char* at = chunk.data();
             const void* nl = std::memchr(at, '\n', static_cast<std::size_t>(end - at));) {
            ++lines;
            at = static_cast<const char*>(nl) + 1;
        }
    }
    ::close(fd);
    return lines;
}

// The window's side of the steps: the loop runs after a batch that no full batch follows (the
// context step before a full batch runs it as its broker is made).
class PumpingSteps final : public app::UploadSteps {
public:
    void LinesStored(int stored) override { stored_ = stored; }
    void ShowStatus(const std::string& text) override { status_ = text; }
    void Pump() override { QCoreApplication::processEvents(); }

private:
    int stored_ = 0;
    std::string status_;
};

class UploadSetup {
public:
    UploadSetup() {
        lines.SetBytes(Invoice(kUploadLines));
        // The requests of one upload, as the server received them.
        {
            testserver::TestServer recorder(Site(), Options(true));
            recorder.Start();
            auto recording = Broker(recorder.Port());
            recording->SetConnected(true);
            const std::size_t before = recorder.Exchanges().size();
            RunCalls(*recording, lines, nullptr);
            const auto exchanges = recorder.Exchanges();
            for (std::size_t i = before; i < exchanges.size(); ++i)
                frames.push_back(exchanges[i].Request);
            recording.reset();
            recorder.Stop();
        }
        server = std::make_unique<testserver::TestServer>(Site(), Options(false));
        server->Start();
        broker = Broker(server->Port());
        broker->SetConnected(true);
        floorLink = OpenLink(false, "127.0.0.1", server->Port(), 30);
        TParams codes;
        codes[0].Kind = pkLiteral;
        codes[0].Value = ScrambleText(kCodes);
        CallServer(floorLink, "KQN AV CODE", "0", &codes, 30);
    }
    ~UploadSetup() {
        CloseLink(floorLink);
        broker.reset();
        server->Stop();
    }

    // The upload's calls: the opening call, the batches, the processing call. `between` runs
    // where the window moves the file into the archive, after the lines and before processing.
    void RunCalls(TRPCBroker& b, const app::InvoiceLines& invoice, app::UploadRecord* record,
                  const std::function<void()>& between = {}) {
        PumpingSteps steps;
        app::TInvoiceUpload upload(b, invoice, steps);
        if (!upload.Open())
            throw std::runtime_error("the opening call was refused");
        if (record != nullptr)
            record->Sending("7", "UPLOADER,PHARMACY");
        upload.SendLines();
        if (between)
            between();
        upload.Process();
        if (record != nullptr)
            record->Processed();
        b.SetTimeLimit(30);
    }

    std::string Violation() const {
        const auto v = server->Violations();
        return v.empty() ? std::string() : v.front();
    }

    app::InvoiceLines lines;
    std::vector<std::string> frames;
    std::unique_ptr<testserver::TestServer> server;
    std::unique_ptr<TRPCBroker> broker;
    sock::TSocket floorLink = sock::kNoSocket;

private:
    static testserver::Site Site() { return test::SiteBuilder().User("BENCH", kCodes).Build(); }
    static testserver::ServerOptions Options(bool keep) {
        testserver::ServerOptions options;
        options.KeepExchanges = keep;
        options.MaxUploadLines = kUploadLines;
        return options;
    }
    static std::unique_ptr<TRPCBroker> Broker(int port) {
        auto b = std::make_unique<TRPCBroker>();
        b->SetServer("127.0.0.1");
        b->SetListenerPort(port);
        b->SetSignOnCodes(kCodes);
        return b;
    }
};

UploadSetup& Upload() {
    static UploadSetup setup;
    return setup;
}

// Where an upload keeps its history and archive and finds its invoice: the program's data folder
// and a drive folder, one file system, as on a workstation. The upload and its floor each have
// their own history and invoice; the archive is the one of the data folder.
class UploadPlace {
public:
    UploadPlace(const test::TempDir& data, const std::string& historyName, const std::string& drive)
        : data_(data), history_(DataFolder() + "/" + historyName, {}), drive_(drive),
          invoice_(data.File(drive + "/") + kInvoiceName) {
        ::mkdir(data.File(drive).c_str(), 0700);
    }
    const std::string& Invoice() const { return invoice_; }
    app::UploadHistory& History() { return history_; }
    // A new invoice in the drive folder and an archive without the last one (untimed).
    void PutInvoice(const std::string& bytes, const std::string& archived) {
        if (!archived.empty())
            ::unlink(archived.c_str());
        data_.Write(drive_ + "/" + kInvoiceName, bytes);
    }

private:
    static std::string DataFolder() {
        const std::string folder = app::UploadHistory::DefaultPath();
        return folder.substr(0, folder.rfind('/'));
    }
    const test::TempDir& data_;
    app::UploadHistory history_;
    std::string drive_;
    std::string invoice_;
};

// The whole upload as the window runs it, the closing box aside: the time from the invoice's
// read to its last deletion; the calling thread's CPU time.
bool UploadOnce(UploadSetup& u, UploadPlace& place, std::string& archived, std::time_t& at,
                bench::Sample& sample, std::string& problem) {
    place.PutInvoice(u.lines.Bytes(), archived);
    bench::Stopwatch watch(bench::Stopwatch::Cpu::Thread);
    watch.Start();
    app::InvoiceLines invoice;
    invoice.Load(place.Invoice(), std::string("C:\\") + kInvoiceName);
    app::UploadRecord record(&place.History(), kInvoiceName, invoice);
    if (app::WhyNotSendable(invoice)) {
        problem = "the invoice cannot be sent";
        return false;
    }
    record.SetServer("127.0.0.1", u.server->Port());
    benchmark::DoNotOptimize(
        place.History().FindSent(record.Attempt().purchaseOrder, record.Attempt().crc32));
    u.RunCalls(*u.broker, invoice, &record, [&] {
        archived = app::ArchiveInvoice(place.Invoice(), app::Shelf::Sent, ++at).archivedAs;
        record.Transferred(archived, {});
    });
    ::unlink(place.Invoice().c_str()); // the last step's deletion: nothing is left there
    sample = watch.Stop();
    if (archived.empty())
        problem = "the file was not archived";
    return problem.empty();
}

// The same job with the least work, over the floor's own link.
bool FloorOnce(UploadSetup& u, UploadPlace& place, std::string& archived, int n,
               bench::Sample& sample, std::string& problem) {
    const int fd = u.floorLink;
    const auto replay = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            if (!bench::PlainExchange(fd, u.frames[i]))
                return false;
        return true;
    };
    place.PutInvoice(u.lines.Bytes(), archived);
    const std::string shelf = app::ShelfFolder(app::Shelf::Sent);
    bench::Stopwatch watch(bench::Stopwatch::Cpu::Thread);
    watch.Start();
    std::uint32_t crc = 0;
    app::UploadAttempt a;
    a.lines = static_cast<std::int64_t>(bench::LinesAndCrcInChunks(place.Invoice(), crc));
    if (a.lines != kUploadLines) {
        problem = "the file was not read whole";
        return false;
    }
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(crc));
    a.crc32 = hex;
    a.invoice = kInvoiceName;
    a.purchaseOrder = "RTQ0AV";
    a.bytes = static_cast<std::int64_t>(u.lines.Bytes().size());
    a.started = app::HistoryTime();
    a.host = "127.0.0.1";
    a.port = u.server->Port();
    a.outcome = app::outcome::kStarted;
    place.History().Save(a);
    benchmark::DoNotOptimize(place.History().FindSent(a.purchaseOrder, a.crc32));
    a.userNumber = "7";
    a.outcome = app::outcome::kSending;
    place.History().Save(a);
    bool linked = replay(0, u.frames.size() - 1);
    archived = shelf + "/" + kInvoiceName + "." + std::to_string(n);
    ::rename(place.Invoice().c_str(), archived.c_str());
    a.archivePath = archived;
    a.outcome = app::outcome::kTransferred;
    place.History().Save(a);
    linked = linked && replay(u.frames.size() - 1, u.frames.size());
    a.outcome = app::outcome::kProcessed;
    a.ended = app::HistoryTime();
    place.History().Save(a);
    sample = watch.Stop();
    if (!linked)
        problem = "the link failed";
    return linked;
}

// The upload's figures against its floor, for the summary.
struct UploadFigures {
    bool measured = false;
    int rounds = 0;
    bench::Rounds::Ratio cpu, wall;
    double wallMs = 0;
};
UploadFigures uploadFigures;

// The CPUs of the upload's client side and of the in-process server's threads; -1: not pinned.
int clientCpu = -1;
int serverCpu = -1;

// The upload and its floor in rounds, each round both in a shuffled order, so that the
// machine's busy moments fall on both alike. The time reported is the upload's wall time (the
// library's CPU column is the whole round's); the counters are the upload's CPU time, the floor's
// medians and the median of the rounds' ratios.
void BM_Upload100kLines(benchmark::State& state) {
    UploadSetup& u = Upload();
    cpu_set_t unpinned;
    ::sched_getaffinity(0, sizeof unpinned, &unpinned);
    if (clientCpu >= 0 && !(bench::PinOtherThreads(serverCpu) && bench::PinToCpu(clientCpu)))
        state.SkipWithError("the CPUs cannot be chosen");
    const test::TempDir data;
    const test::ScopedEnv env("XDG_DATA_HOME", data.Path());
    UploadPlace place(data, "history.sqlite", "C");
    UploadPlace floorPlace(data, "floor-history.sqlite", "D");
    if (!place.History().Writable() || !floorPlace.History().Writable())
        state.SkipWithError("the history cannot be written");
    int err = 0;
    app::MakeFolders(app::ShelfFolder(app::Shelf::Sent), err);
    const int fd = u.floorLink;
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::string archived, floorArchived;
    std::time_t at = std::time(nullptr);
    int floors = 0;
    bench::Rounds rounds;
    const int upload = rounds.Add("upload", [&](bench::Sample& s, std::string& problem) {
        return UploadOnce(u, place, archived, at, s, problem);
    });
    const int floor = rounds.Add("floor", [&](bench::Sample& s, std::string& problem) {
        return FloorOnce(u, floorPlace, floorArchived, ++floors, s, problem);
    });
    const std::uint64_t parsesBefore = hive::FileParses();
    for (auto _ : state) {
        if (const std::string problem = rounds.RunRound(); !problem.empty()) {
            state.SkipWithError(problem.c_str());
            break;
        }
        state.SetIterationTime(rounds.Last(upload).wall / 1e3);
    }
    ::fcntl(fd, F_SETFL, flags);
    ::sched_setaffinity(0, sizeof unpinned, &unpinned);
    // Nothing changed the settings during the uploads: they were never read from the file again.
    state.counters["hive parses"] = static_cast<double>(hive::FileParses() - parsesBefore);
    state.counters["cpu ms"] = rounds.Of(upload, &bench::Sample::cpu).median;
    state.counters["floor cpu ms"] = rounds.Of(floor, &bench::Sample::cpu).median;
    state.counters["floor wall ms"] = rounds.Of(floor, &bench::Sample::wall).median;
    uploadFigures = {true, rounds.Count(), rounds.Of(upload, floor, &bench::Sample::cpu),
                     rounds.Of(upload, floor, &bench::Sample::wall),
                     rounds.Of(upload, &bench::Sample::wall).median};
    state.counters["cpu/floor"] = uploadFigures.cpu.perRound.median;
    state.counters["wall/floor"] = uploadFigures.wall.perRound.median;
    if (const std::string v = u.Violation(); !v.empty()) {
        uploadFigures.measured = false;
        state.SkipWithError(("the server recorded: " + v).c_str());
    }
}
BENCHMARK(BM_Upload100kLines)->Unit(benchmark::kMillisecond)->Iterations(150)->UseManualTime();

// What the history and the archive add to the upload of 100,000 lines, beside it: the file's
// CRC-32, the look-up of an earlier upload, every stage written in its own transaction, and the
// move into the archive in place of the deletion (a rename; the file is put back untimed).
void BM_UploadHistory100kLines(benchmark::State& state) {
    UploadSetup& u = Upload();
    const test::TempDir data;
    const test::ScopedEnv env("XDG_DATA_HOME", data.Path());
    const std::string drive = data.File("C");
    ::mkdir(drive.c_str(), 0700);
    const std::string invoice = drive + "/20041234567891$RTQ0AV.DAT";
    app::UploadHistory history(app::UploadHistory::DefaultPath(), {});
    if (!history.Writable())
        state.SkipWithError("the history cannot be written");
    std::string archived;
    std::time_t at = std::time(nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        if (!archived.empty())
            ::rename(archived.c_str(), invoice.c_str());
        else
            data.Write("C/20041234567891$RTQ0AV.DAT", u.lines.Bytes());
        state.ResumeTiming();
        app::UploadRecord record(&history, "20041234567891$RTQ0AV.DAT", u.lines);
        record.SetServer("127.0.0.1", 9200);
        benchmark::DoNotOptimize(
            history.FindSent(record.Attempt().purchaseOrder, record.Attempt().crc32));
        record.Sending("7", "UPLOADER,PHARMACY");
        archived = app::ArchiveInvoice(invoice, app::Shelf::Sent, ++at).archivedAs;
        record.Transferred(archived, {});
        record.Processed();
    }
    if (archived.empty())
        state.SkipWithError("the file was not archived");
}
BENCHMARK(BM_UploadHistory100kLines)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(3)
    ->UseRealTime()
    ->ReportAggregatesOnly(true);

struct ViewFile {
    ViewFile() {
        const std::string text = Invoice(kViewLines);
        size = text.size();
        path = dir.Write("20041234567891$RTQ0AV.DAT", text);
    }
    test::TempDir dir;
    std::string path;
    std::size_t size = 0;
};

ViewFile& View() {
    static ViewFile file;
    return file;
}

double MiddleOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The view filled from the file, and its floor, taken in turns so that the machine's busy moments
// fall on both alike: the file read in chunks and its line breaks found, nothing kept. The time
// reported is the view's; the counters are the floor's median and the median of the pairs'
// ratios.
void BM_LinesView1MLines(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const auto since = [](Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    ViewFile& f = View();
    app::InvoiceLinesView view;
    view.resize(349, 145);
    app::InvoiceLinesModel model;
    view.setModel(&model);
    view.show();
    std::size_t held = 0;
    std::size_t lines = 0;
    std::vector<double> floors;
    std::vector<double> ratios;
    for (auto _ : state) {
        const bool floorFirst = ratios.size() % 2 == 0;
        double floorTime = 0;
        const auto runFloor = [&] {
            const auto start = Clock::now();
            lines = LinesInChunks(f.path);
            benchmark::DoNotOptimize(lines);
            floorTime = since(start);
        };
        if (floorFirst)
            runFloor();
        const auto start = Clock::now();
        model.Load(f.path, "C:\\20041234567891$RTQ0AV.DAT");
        QCoreApplication::processEvents(); // the view lays out and paints its rows
        held = model.Lines().HeldBytes();
        benchmark::DoNotOptimize(held);
        const double shown = since(start);
        model.Clear();
        if (!floorFirst)
            runFloor();
        state.SetIterationTime(shown);
        floors.push_back(floorTime);
        ratios.push_back(shown / floorTime);
    }
    if (model.rowCount() != 0 || held == 0)
        state.SkipWithError("nothing was loaded");
    if (lines != static_cast<std::size_t>(kViewLines))
        state.SkipWithError("the floor did not find every line");
    state.counters["held/file"] = static_cast<double>(held) / static_cast<double>(f.size);
    state.counters["floor_ms"] = MiddleOf(floors) * 1e3;
    state.counters["/floor"] = MiddleOf(ratios);
}
BENCHMARK(BM_LinesView1MLines)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(3)
    ->UseManualTime()
    ->ReportAggregatesOnly(true);

// Prints as usual and keeps the medians, for the ratios at the end.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.aggregate_name != "median")
                continue;
            Median& m = medians[run.run_name.function_name];
            m.wall = run.GetAdjustedRealTime();
            m.cpu = run.GetAdjustedCPUTime();
            if (auto it = run.counters.find("held/file"); it != run.counters.end())
                m.held = it->second.value;
            if (auto it = run.counters.find("/floor"); it != run.counters.end())
                m.perFloor = it->second.value;
        }
    }
    struct Median {
        double wall = 0, cpu = 0, held = 0, perFloor = -1;
    };
    std::map<std::string, Median> medians;
};

} // namespace

// Options besides the benchmark library's: --settings=settled|first-start (settled),
// --cpus=A,B (the upload's side on CPU A, the in-process server's threads on CPU B),
// --cpus=auto (the two idlest CPUs, the default) or --cpus=off.
int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The workstation's settings: "--settings=settled" (the default) as written an hour before,
    // "--settings=first-start" as a first start leaves them, written a moment before the upload.
    const bool firstStart =
        orvek::bench::TakeOption(argc, argv, "settings", "settled") == "first-start";
    if (!orvek::bench::ChooseCpus(orvek::bench::TakeOption(argc, argv, "cpus", "auto"), clientCpu,
                                  serverCpu)) {
        std::fprintf(stderr, "--cpus=A,B, auto or off\n");
        return 2;
    }
    orvek::test::TempDir hives;
    const std::string machine =
        hives.Write("HKEY_LOCAL_MACHINE.reg",
                    "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Orvek\\Broker]\r\n"
                    "\"ClearParameters\"=\"1\"\r\n\"ClearResults\"=\"1\"\r\n"
                    "\"Server\"=\"orvek-server\"\r\n\"ListenerPort\"=\"9200\"\r\n");
    if (!firstStart) {
        const timespec written[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
        ::utimensat(AT_FDCWD, machine.c_str(), written, 0);
    }
    std::printf("settings: %s\n", firstStart ? "as a first start leaves them" : "settled");
    orvek::test::ScopedEnv hklm("ORVEK_HKLM", machine);
    orvek::test::ScopedEnv hkcu("ORVEK_HKCU", hives.File("HKEY_CURRENT_USER.reg"));
    QApplication app(argc, argv);
    // The repetitions of an upload and of its floor take turns, so that a machine whose load
    // drifts weighs on both alike (unless the command line says otherwise).
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (std::none_of(args.begin(), args.end(), [](const char* a) {
            return std::strstr(a, "random_interleaving") != nullptr;
        }))
        args.push_back(interleave);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (uploadFigures.measured)
        std::printf("\nupload of %d lines / its floor, %d rounds, client on CPU %d, server on CPU "
                    "%d (-1: not pinned):\n  cpu %s (at most 1.30)\n  wall %s (at most 1.15)\n",
                    kUploadLines, uploadFigures.rounds, clientCpu, serverCpu,
                    orvek::bench::Described(uploadFigures.cpu).c_str(),
                    orvek::bench::Described(uploadFigures.wall).c_str());
    else
        std::printf("\nupload of %d lines / its floor: not measured\n", kUploadLines);
    const auto history = reporter.medians.find("BM_UploadHistory100kLines");
    std::printf("history and archive of an upload of %d lines: wall %.2f ms (at most 5.00), beside "
                "the upload itself: %.1f ms\n",
                kUploadLines, history == reporter.medians.end() ? -1.0 : history->second.wall,
                uploadFigures.measured ? uploadFigures.wallMs : -1.0);
    const auto view = reporter.medians.find("BM_LinesView1MLines");
    const bool viewRan = view != reporter.medians.end();
    std::printf("lines view of %d lines / its floor, in turns: wall %.2f (at most 2.00); held "
                "%.2f times the file's size (at most 3.00)\n",
                kViewLines, viewRan ? view->second.perFloor : -1.0,
                viewRan ? view->second.held : -1.0);
    benchmark::Shutdown();
    return 0;
}
