// An upload's traffic through the transport: 200 calls of a 1003-entry batch (60-byte values)
// through CallServer to the in-process stand-in server, beside a plain-socket floor that sends
// the same pre-built bytes over the same open connection and reads the same replies.

#include "broker/Params.h"
#include "broker/wire/Exchange.h"
#include "broker/wire/Link.h"
#include "broker/wire/Request.h"
#include "broker/wire/Scramble.h"
#include "broker/wire/TransportState.h"
#include "tests/support/SiteBuilder.h"
#include "tools/testserver/TestServer.h"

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
        Call("HVN CREATE CONTEXT", ScrambleText("ZRM GUI UPLOAD"));
        for (int k = 0; k < kCalls; ++k) {
            batches.push_back(std::make_unique<TParams>());
            FillBatch(*batches.back(), k);
            TParams copy;
            FillBatch(copy, k);
            frames.push_back("{HVN}" + BuildRequest("ZRM UPLOAD", "0", &copy));
            bytes += frames.back().size();
        }
    }
    ~UploadLink() {
        CloseLink(link);
        server.Stop();
    }

    static testserver::ServerOptions Options() {
        testserver::ServerOptions options;
        options.KeepExchanges = false;
        return options;
    }

    // Processing the stored lines empties the server's store between rounds.
    void Process() {
        TParams params;
        params[0].Kind = pkList;
        params[0].Mult["0"] = "******";
        CallServer(link, "ZRM UPLOAD", "0", &params, 30);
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
            TServerReply reply = CallServer(u.link, "ZRM UPLOAD", "0", u.batches[i].get(), 30);
            benchmark::DoNotOptimize(reply);
        }
        state.PauseTiming();
        u.Process();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(u.bytes));
}
BENCHMARK(BM_CallServerBatches)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// The floor: the same bytes written and the reply read until its end byte, nothing else.
void BM_PlainSocketFloor(benchmark::State& state) {
    UploadLink& u = Shared();
    const int fd = u.link;
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    char buffer[32767];
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) {
            const char* data = u.frames[i].data();
            std::size_t left = u.frames[i].size();
            while (left > 0) {
                const ssize_t n = ::send(fd, data, left, MSG_NOSIGNAL);
                if (n <= 0) {
                    state.SkipWithError("send failed");
                    return;
                }
                data += n;
                left -= static_cast<std::size_t>(n);
            }
            for (;;) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    state.SkipWithError("recv failed");
                    return;
                }
                if (buffer[n - 1] == '\x04')
                    break;
            }
        }
        state.PauseTiming();
        ::fcntl(fd, F_SETFL, flags);
        u.Process();
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        state.ResumeTiming();
    }
    ::fcntl(fd, F_SETFL, flags);
    state.SetBytesProcessed(state.iterations() * static_cast<long>(u.bytes));
}
BENCHMARK(BM_PlainSocketFloor)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
