// The context step an upload makes before each batch: a signed-on broker's CreateContext, with
// the temporary broker it makes, sends its call through and destroys, beside a floor that sends
// the same request bytes over the same link and reads the reply to its end byte. The settings are
// as an earlier start left them, and the message loop is the real one (offscreen), as in the
// program. `valgrind --tool=callgrind` counts the instructions of a step where the machine is
// busy.

#include "broker/core/RPCBroker.h"
#include "broker/params/Params.h"
#include "broker/wire/Request.h"
#include "broker/wire/Scramble.h"
#include "platform/qt/QtUi.h"
#include "tests/support/SiteBuilder.h"
#include "tests/support/TempDir.h"
#include "tools/testserver/TestServer.h"

#include "tests/bench/PlainExchange.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace orvek;

constexpr char kCodes[] = "BENCH001;BENCH002";
constexpr char kContext[] = "ZRM GUI UPLOAD";
constexpr int kSteps = 1000;

struct SignedOn {
    SignedOn() : server(test::SiteBuilder().User("BENCH", kCodes).Build(), Options()) {
        server.Start();
        broker = std::make_unique<TRPCBroker>();
        broker->SetServer("127.0.0.1");
        broker->SetListenerPort(server.Port());
        broker->SetSignOnCodes(kCodes);
        broker->SetConnected(true);
        TParams params;
        params[0].Kind = pkLiteral;
        params[0].Value = ScrambleText(kContext);
        frame = "{HVN}" + BuildRequest(kCreateContextProcedure, "0", &params);
    }
    ~SignedOn() {
        broker.reset();
        server.Stop();
    }
    static testserver::ServerOptions Options() {
        testserver::ServerOptions options;
        options.KeepExchanges = false;
        return options;
    }
    bool Check(benchmark::State& state) const {
        const auto violations = server.Violations();
        if (!violations.empty())
            state.SkipWithError(("the server recorded: " + violations.front()).c_str());
        else if (!broker->Connected())
            state.SkipWithError("the broker is not connected");
        return violations.empty();
    }

    testserver::TestServer server;
    std::unique_ptr<TRPCBroker> broker;
    std::string frame;
};

// Made in main, after the application and before its end.
std::unique_ptr<SignedOn> g_shared;

SignedOn& Shared() {
    return *g_shared;
}

// Keeps the median CPU time of each benchmark, for the ratio printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                cpu[run.run_name.function_name] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> cpu;
};

void BM_ContextStep(benchmark::State& state) {
    SignedOn& s = Shared();
    for (auto _ : state)
        for (int i = 0; i < kSteps; ++i)
            if (!s.broker->CreateContext(kContext)) {
                state.SkipWithError("the context was refused");
                return;
            }
    s.Check(state);
}
BENCHMARK(BM_ContextStep)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);

// The floor: the same request on the same link, the reply read until its end byte.
void BM_ContextStepFloor(benchmark::State& state) {
    SignedOn& s = Shared();
    const int fd = s.broker->LinkSocket();
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    for (auto _ : state)
        for (int i = 0; i < kSteps; ++i)
            if (!bench::PlainExchange(fd, s.frame)) {
                state.SkipWithError("the link failed");
                break;
            }
    ::fcntl(fd, F_SETFL, flags);
    s.Check(state);
}
BENCHMARK(BM_ContextStepFloor)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);

// The temporary broker alone: made with its owner and destroyed, no call.
void BM_TemporaryBroker(benchmark::State& state) {
    SignedOn& s = Shared();
    for (auto _ : state)
        for (int i = 0; i < kSteps; ++i) {
            TRPCBroker temporary(s.broker.get());
            benchmark::DoNotOptimize(temporary.TimeLimit());
        }
}
BENCHMARK(BM_TemporaryBroker)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    test::TempDir hives;
    const std::string machine =
        hives.Write("HKEY_LOCAL_MACHINE.reg",
                    "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Orvek\\Broker]\r\n"
                    "\"ClearParameters\"=\"1\"\r\n\"ClearResults\"=\"1\"\r\n"
                    "\"Server\"=\"orvek-server\"\r\n\"ListenerPort\"=\"9200\"\r\n");
    const timespec written[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
    ::utimensat(AT_FDCWD, machine.c_str(), written, 0);
    test::ScopedEnv hklm("ORVEK_HKLM", machine);
    test::ScopedEnv hkcu("ORVEK_HKCU", hives.File("HKEY_CURRENT_USER.reg"));
    QApplication app(argc, argv);
    ui::InstallQtBackend();
    g_shared = std::make_unique<SignedOn>();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double step = reporter.cpu["BM_ContextStep"];
    const double floor = reporter.cpu["BM_ContextStepFloor"];
    if (step > 0 && floor > 0)
        std::printf("\ncontext step / its floor: cpu %.2f (%.2f / %.2f us a step)\n", step / floor,
                    step * 1000 / kSteps, floor * 1000 / kSteps);
    g_shared.reset();
    benchmark::Shutdown();
    return 0;
}
