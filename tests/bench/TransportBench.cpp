// An upload's traffic through the transport: 200 full batches of 1003 entries (60-byte values),
// each after its context step as the upload sends them, through CallServer to the in-process
// stand-in server, beside a plain-socket floor that sends the same pre-built bytes over the same
// open connection and reads the same replies. Between rounds (not timed) the upload is processed
// and a new one opened, so that the server sees an upload's own order and records no violation.
// Times and bytes per second are on the wall clock: the server works on threads of its own, so the
// client's processor time would leave out most of the exchange.

#include "broker/params/Params.h"
#include "broker/wire/Exchange.h"
#include "broker/wire/Link.h"
#include "broker/wire/Request.h"
#include "broker/wire/Scramble.h"
#include "broker/wire/TransportState.h"
#include "tests/support/SiteBuilder.h"
#include "tools/testserver/TestServer.h"

#include "tests/bench/PlainExchange.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace orvek;

constexpr int kCalls = 200;
constexpr int kEntries = 1003;
constexpr std::size_t kValueSize = 60;
constexpr char kCodes[] = "BENCH001;BENCH002";

// Batch k of an upload: lines 1001k to 1001k + 1000 under "0" to "1000", then two empty entries.
void FillBatch(TParams& params, int k) {
    params.Clear();
    params[0].Kind = pkList;
    for (int i = 0; i < kEntries; ++i) {
        std::string value;
        if (i < kEntries - 2) {
            const int line = k * (kEntries - 2) + i;
            value = std::to_string(line) + "^IT1*" + std::to_string(line) + "*1*EA*12.34**VC*";
            value.resize(kValueSize, static_cast<char>('A' + i % 26));
        }
        params[0].Mult[std::to_string(i)] = std::move(value);
    }
}

// A signed-on link with the upload context, shared by both benchmarks.
struct UploadLink {
    UploadLink() : server(Site(), Options()) {
        server.Start();
        link = OpenLink(false, "127.0.0.1", server.Port(), 30);
        Call("KQN AV CODE", ScrambleText(kCodes));
        context[0].Kind = pkLiteral;
        context[0].Value = ScrambleText("ZRM GUI UPLOAD");
        contextFrame = "{HVN}" + BuildRequest("HVN CREATE CONTEXT", "0", &context);
        Open();
        for (int k = 0; k < kCalls; ++k) {
            batches.push_back(std::make_unique<TParams>());
            FillBatch(*batches.back(), k);
            TParams copy;
            FillBatch(copy, k);
            frames.push_back("{HVN}" + BuildRequest("ZRM UPLOAD", "0", &copy));
            bytes += contextFrame.size() + frames.back().size();
        }
    }
    ~UploadLink() {
        CloseLink(link);
        server.Stop();
    }

    static testserver::ServerOptions Options() {
        testserver::ServerOptions options;
        options.KeepExchanges = false;
        options.MaxUploadLines = kCalls * (kEntries - 2); // one round is one upload
        return options;
    }

    // The opening: the context step and "KEY", answered "1".
    void Open() {
        CallServer(link, "HVN CREATE CONTEXT", "0", &context, 30);
        TParams params;
        params[0].Kind = pkList;
        params[0].Mult["0"] = "KEY";
        const TServerReply reply = CallServer(link, "ZRM UPLOAD", "0", &params, 30);
        if (reply.Data != "1")
            throw std::runtime_error("the upload was not opened: " + reply.FirstSegment);
    }

    // Processing the stored lines empties the server's store; the next round opens a new upload.
    void ProcessAndReopen() {
        TParams params;
        params[0].Kind = pkList;
        params[0].Mult["0"] = "******";
        CallServer(link, "ZRM UPLOAD", "0", &params, 30);
        Open();
    }

    // Ends the benchmark with the server's first violation, if it recorded one.
    void CheckNoViolation(benchmark::State& state) const {
        const std::vector<std::string> violations = server.Violations();
        if (!violations.empty())
            state.SkipWithError(("the server recorded: " + violations.front()).c_str());
    }

    static testserver::Site Site() { return test::SiteBuilder().User("BENCH", kCodes).Build(); }

    void Call(const char* procedure, const std::string& literal) {
        TParams params;
        params[0].Kind = pkLiteral;
        params[0].Value = literal;
        const TServerReply reply = CallServer(link, procedure, "0", &params, 30);
        if (!reply.FirstSegment.empty() || reply.Data.empty())
            throw std::runtime_error(std::string(procedure) + " failed: " + reply.FirstSegment);
    }

    testserver::TestServer server;
    sock::TSocket link = sock::kNoSocket;
    TParams context;
    std::string contextFrame;
    std::vector<std::unique_ptr<TParams>> batches;
    std::vector<std::string> frames;
    std::size_t bytes = 0;
};

UploadLink& Shared() {
    static UploadLink shared;
    return shared;
}

void BM_CallServerBatches(benchmark::State& state) {
    UploadLink& u = Shared();
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) {
            TServerReply context = CallServer(u.link, "HVN CREATE CONTEXT", "0", &u.context, 30);
            benchmark::DoNotOptimize(context);
            TServerReply reply = CallServer(u.link, "ZRM UPLOAD", "0", u.batches[i].get(), 30);
            benchmark::DoNotOptimize(reply);
        }
        state.PauseTiming();
        u.ProcessAndReopen();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(u.bytes));
    u.CheckNoViolation(state);
}
BENCHMARK(BM_CallServerBatches)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15)
    ->Repetitions(3)
    ->UseRealTime()
    ->ReportAggregatesOnly(true);

// The floor: the same bytes written and the reply read until its end byte, nothing else.
void BM_PlainSocketFloor(benchmark::State& state) {
    UploadLink& u = Shared();
    const int fd = u.link;
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const auto exchange = [fd](const std::string& frame) {
        return bench::PlainExchange(fd, frame);
    };
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) {
            if (!exchange(u.contextFrame) || !exchange(u.frames[i])) {
                state.SkipWithError("the link failed");
                ::fcntl(fd, F_SETFL, flags);
                return;
            }
        }
        state.PauseTiming();
        ::fcntl(fd, F_SETFL, flags);
        u.ProcessAndReopen();
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        state.ResumeTiming();
    }
    ::fcntl(fd, F_SETFL, flags);
    state.SetBytesProcessed(state.iterations() * static_cast<long>(u.bytes));
    u.CheckNoViolation(state);
}
BENCHMARK(BM_PlainSocketFloor)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15)
    ->Repetitions(3)
    ->UseRealTime()
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
