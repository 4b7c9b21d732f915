// Sixteen uploads of 20,000 lines by sixteen users to the in-process stand-in server, over real
// sockets on 127.0.0.1 and with an output folder, so that every upload's file is written: all at
// once, each on a thread of its own, beside the same sixteen one after another, which is the
// floor of the uploads at once. Each user's requests are built ahead and go out on a signed-on
// link of their own, each reply read to its end byte (the client's transport serves one thread
// only). After every round, untimed, each file is compared with the lines its user sent and
// removed. Times are on the wall clock. The machine is shared with other builds: the
// repetitions of the two are interleaved and the shortest of each counts.

#include "broker/params/Params.h"
#include "broker/wire/Exchange.h"
#include "broker/wire/Link.h"
#include "broker/wire/Scramble.h"
#include "tests/support/SiteBuilder.h"
#include "tests/support/TempDir.h"
#include "tests/support/UploadRequests.h"
#include "tools/testserver/TestServer.h"

#include "tests/bench/PlainExchange.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace orvek;

constexpr int kUsers = 16;
constexpr int kLines = 20000;

// The cores this process may run on (a taskset narrows them).
int Cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

std::string UserOf(int u) {
    char name[16];
    std::snprintf(name, sizeof name, "USER%02d", u);
    return name;
}
std::string CodesOf(const std::string& user) {
    return user + "AC;" + user + "VC";
}

struct Uploader {
    std::string user;
    sock::TSocket link = sock::kNoSocket;
    int flags = 0;
    std::vector<std::string> frames;
    std::string file; // what the server must write
};

bool Send(const Uploader& up) {
    for (const std::string& frame : up.frames)
        if (!bench::PlainExchange(up.link, frame))
            return false;
    return true;
}

class Uploads {
public:
    Uploads() : server(Site(), Options(out.Path())) {
        server.Start();
        for (int u = 0; u < kUsers; ++u) {
            Uploader& up = uploaders[u];
            up.user = UserOf(u);
            std::vector<std::string> lines;
            lines.reserve(kLines);
            for (int i = 0; i < kLines; ++i)
                lines.push_back(up.user + " IT1*" + std::to_string(i + 1) +
                                "*60*CS*16.8*DS*VN*1234567*ND*12345678901~");
            up.frames = test::UploadRequests(lines);
            up.file = test::StoredFile(lines);
            up.link = OpenLink(false, "127.0.0.1", server.Port(), 30);
            TParams codes;
            codes[0].Kind = pkLiteral;
            codes[0].Value = ScrambleText(CodesOf(up.user));
            const TServerReply reply = CallServer(up.link, "KQN AV CODE", "0", &codes, 30);
            if (!reply.FirstSegment.empty() || reply.Data.empty())
                throw std::runtime_error(up.user + " was not signed on: " + reply.FirstSegment);
            // The plain exchange writes and reads on a blocking socket.
            up.flags = ::fcntl(up.link, F_GETFL);
            ::fcntl(up.link, F_SETFL, up.flags & ~O_NONBLOCK);
        }
    }
    ~Uploads() {
        for (Uploader& up : uploaders) {
            ::fcntl(up.link, F_SETFL, up.flags);
            CloseLink(up.link);
        }
        server.Stop();
    }

    // Each file of the round must hold one user's lines, whole, and each user one file; all of
    // them are removed. What was wrong, or empty.
    std::string CheckAndClear() const {
        std::map<std::string, int> files;
        std::string wrong;
        for (const auto& entry : std::filesystem::directory_iterator(out.Path())) {
            const std::string path = entry.path().string();
            if (entry.path().extension() == ".txt") {
                const std::string bytes = test::ReadFile(path);
                const auto it = std::find_if(uploaders.begin(), uploaders.end(),
                                             [&](const Uploader& up) { return up.file == bytes; });
                if (it == uploaders.end())
                    wrong = path + " holds no user's upload whole";
                else
                    ++files[it->user];
            }
            std::filesystem::remove(entry.path());
        }
        for (const Uploader& up : uploaders)
            if (files[up.user] != 1)
                wrong = up.user + " has " + std::to_string(files[up.user]) + " files, not 1";
        return wrong;
    }

    void CheckNoViolation(benchmark::State& state) const {
        const std::vector<std::string> violations = server.Violations();
        if (!violations.empty())
            state.SkipWithError(("the server recorded: " + violations.front()).c_str());
    }

    std::array<Uploader, kUsers> uploaders;

private:
    static testserver::Site Site() {
        test::SiteBuilder site;
        for (int u = 0; u < kUsers; ++u)
            site.User(UserOf(u), CodesOf(UserOf(u)));
        return site.Build();
    }
    static testserver::ServerOptions Options(const std::string& folder) {
        testserver::ServerOptions options;
        options.OutputFolder = folder;
        options.KeepExchanges = false;
        options.MaxSessions = kUsers;
        return options;
    }

    test::TempDir out;
    testserver::TestServer server;
};

Uploads& Shared() {
    static Uploads shared;
    return shared;
}

// Runs rounds as `send` sends them and checks each.
template <class SendRound> void Rounds(benchmark::State& state, SendRound send) {
    Uploads& u = Shared();
    for (auto _ : state) {
        const bool sent = send(u);
        state.PauseTiming();
        const std::string wrong = sent ? u.CheckAndClear() : "a link failed";
        state.ResumeTiming();
        if (!wrong.empty()) {
            state.SkipWithError(wrong.c_str());
            break;
        }
    }
    state.counters["cores"] = Cores();
    u.CheckNoViolation(state);
}

void BM_SixteenUploadsAtOnce(benchmark::State& state) {
    Rounds(state, [](Uploads& u) {
        std::atomic<bool> sent{true};
        std::vector<std::thread> threads;
        for (const Uploader& up : u.uploaders)
            threads.emplace_back([&sent, &up] {
                if (!Send(up))
                    sent = false;
            });
        for (auto& t : threads)
            t.join();
        return sent.load();
    });
}

void BM_SixteenUploadsInTurn(benchmark::State& state) {
    Rounds(state,
           [](Uploads& u) { return std::all_of(u.uploaders.begin(), u.uploaders.end(), Send); });
}

double Shortest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

// Both alike: rounds of two, six repetitions, the shortest kept.
void Repeated(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)
        ->Iterations(2)
        ->Repetitions(6)
        ->UseRealTime()
        ->ComputeStatistics("min", Shortest)
        ->ReportAggregatesOnly(true);
}
BENCHMARK(BM_SixteenUploadsAtOnce)->Apply(Repeated);
BENCHMARK(BM_SixteenUploadsInTurn)->Apply(Repeated);

// Prints as usual and keeps the shortest times, for the ratio at the end.
class ShortestReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.aggregate_name == "min" && !run.error_occurred)
                shortest[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> shortest;
};

} // namespace

int main(int argc, char** argv) {
    // Interleaved unless the command line says otherwise: the two then meet the same load.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    if (std::none_of(args.begin(), args.end(), [](const char* a) {
            return std::string(a).rfind("--benchmark_enable_random_interleaving", 0) == 0;
        }))
        args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    ShortestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto find = [&](const char* name) {
        const auto it = reporter.shortest.find(name);
        return it == reporter.shortest.end() ? -1.0 : it->second;
    };
    const double atOnce = find("BM_SixteenUploadsAtOnce");
    const double inTurn = find("BM_SixteenUploadsInTurn");
    // On one core the uploads at once can only take turns; from two on they go on side by side.
    const int cores = Cores();
    std::printf(
        "\n%d uploads of %d lines at once: %.1f ms; one after another (the floor): %.1f ms; "
        "at once / in turn %.2f (%s; %d cores)\n",
        kUsers, kLines, atOnce, inTurn, inTurn > 0 ? atOnce / inTurn : -1.0,
        cores >= 2 ? "at most 0.75" : "no limit on one core", cores);
    benchmark::Shutdown();
    return 0;
}
