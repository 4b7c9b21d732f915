// The history rows an upload writes after its sign-on: the stages "sending", "transferred" and
// "processed" of one attempt, each saved on its own to a history file on the disk, beside a floor
// that appends the same texts to a file with one write each (what a killed program keeps as
// well). Between two rows the caches are filled with other data, untimed, as the upload's
// network traffic fills them in the program; a row is measured in the thread's CPU time.

#include "app/UploadHistory.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace orvek;

// Larger than the caches of the machines this runs on: each row starts cold.
void PushOutCaches() {
    static std::vector<char> other(48u << 20);
    for (std::size_t i = 0; i < other.size(); i += 64)
        other[i] = static_cast<char>(other[i] + 1);
    benchmark::ClobberMemory();
}

app::UploadAttempt Started() {
    app::UploadAttempt a;
    a.started = "2026-12-26T01:02:03+01:00";
    a.invoice = "20041234567891$RTQ0AV.DAT";
    a.purchaseOrder = "20041234567891";
    a.integrityValue = "0AV";
    a.lines = 100000;
    a.bytes = 6400000;
    a.crc32 = "0A1B2C3D";
    a.host = "orvek-server";
    a.port = 9200;
    a.outcome = app::outcome::kStarted;
    return a;
}

// Brings the attempt to a stage: 0 sending, 1 transferred, 2 processed.
void Advance(app::UploadAttempt& a, int stage, const std::string& archive) {
    switch (stage) {
    case 0:
        a.userNumber = "42";
        a.userName = "PHARMACIST,ONE";
        a.outcome = app::outcome::kSending;
        a.step = "sending lines";
        break;
    case 1:
        a.archivePath = archive;
        a.outcome = app::outcome::kTransferred;
        a.step = "processing";
        break;
    default:
        a.step.clear();
        a.ended = "2026-12-26T01:02:04+01:00";
        a.outcome = app::outcome::kProcessed;
    }
}

void BM_StageRow(benchmark::State& state) {
    const test::TempDir dir;
    app::UploadHistory history(dir.File("history.sqlite"), {});
    if (!history.Writable())
        state.SkipWithError("the history cannot be written");
    const std::string archive = dir.File("sent/20041234567891$RTQ0AV.DAT.20261226-010203");
    app::UploadAttempt a;
    int stage = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (stage == 0) {
            a = Started();
            history.Save(a);
        }
        Advance(a, stage, archive);
        PushOutCaches();
        state.ResumeTiming();
        if (!history.Save(a)) {
            state.SkipWithError("a row was not written");
            break;
        }
        stage = (stage + 1) % 3;
    }
}

void BM_StageRowFloor(benchmark::State& state) {
    const test::TempDir dir;
    const int fd = ::open(dir.File("rows").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0)
        state.SkipWithError("no file for the rows");
    const std::string archive = dir.File("sent/20041234567891$RTQ0AV.DAT.20261226-010203");
    app::UploadAttempt a;
    int stage = 0;
    std::string row;
    for (auto _ : state) {
        state.PauseTiming();
        if (stage == 0)
            a = Started();
        Advance(a, stage, archive);
        PushOutCaches();
        state.ResumeTiming();
        row.clear();
        for (const std::string* text :
             {&a.started, &a.ended, &a.invoice, &a.purchaseOrder, &a.integrityValue, &a.crc32,
              &a.host, &a.userNumber, &a.userName, &a.outcome, &a.step, &a.detail, &a.archivePath})
            row.append(*text).push_back('\t');
        row.append(std::to_string(a.lines)).push_back('\n');
        if (::write(fd, row.data(), row.size()) != static_cast<ssize_t>(row.size())) {
            state.SkipWithError("a row was not written");
            break;
        }
        stage = (stage + 1) % 3;
    }
    if (fd >= 0)
        ::close(fd);
}

BENCHMARK(BM_StageRow)->Unit(benchmark::kMicrosecond)->Iterations(300)->Repetitions(5);
BENCHMARK(BM_StageRowFloor)->Unit(benchmark::kMicrosecond)->Iterations(300)->Repetitions(5);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv); // the SQL driver is a plugin
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
