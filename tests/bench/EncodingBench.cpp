// The hot paths of an upload batch: filling the subscript store with about a thousand lines and
// walking it, and building the request, beside a plain copy of the same bytes as the floor.

#include "broker/Params.h"
#include "broker/wire/Request.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kEntries = 1003;
constexpr std::size_t kValueSize = 60;

std::vector<std::string> Subscripts() {
    std::vector<std::string> out;
    for (int i = 0; i < kEntries; ++i)
        out.push_back(std::to_string(i + 1));
    return out;
}

std::string Line(int i) {
    std::string line = "IT1*" + std::to_string(i) + "*1*EA*12.34**VC*";
    line.resize(kValueSize, static_cast<char>('A' + i % 26));
    return line;
}

void FillBatch(orvek::TParams& params) {
    params[0].Kind = orvek::pkList;
    for (int i = 0; i < kEntries; ++i)
        params[0].Mult[std::to_string(i + 1)] = Line(i);
}

// Store 1003 subscripts, then walk them from FirstSubscript with NextSubscript.
void BM_MultStoreAndWalk(benchmark::State& state) {
    const std::vector<std::string> subscripts = Subscripts();
    std::vector<std::string> lines;
    for (int i = 0; i < kEntries; ++i)
        lines.push_back(Line(i));
    for (auto _ : state) {
        orvek::TMult mult;
        for (int i = 0; i < kEntries; ++i)
            mult[subscripts[static_cast<std::size_t>(i)]] = lines[static_cast<std::size_t>(i)];
        std::size_t walked = 0;
        for (std::string s = mult.FirstSubscript(); !s.empty(); s = mult.NextSubscript(s, 1))
            ++walked;
        benchmark::DoNotOptimize(walked);
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
    // Shown in seconds per entry (e.g. 80n is 80 ns).
    state.counters["per_entry"] = benchmark::Counter(static_cast<double>(kEntries),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_MultStoreAndWalk);

void BM_BuildRequest(benchmark::State& state) {
    orvek::TParams params;
    FillBatch(params);
    std::size_t size = 0;
    for (auto _ : state) {
        std::string request = orvek::BuildRequest("ZRM UPLOAD", "0", &params);
        size = request.size();
        benchmark::DoNotOptimize(request.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
    state.counters["request_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_BuildRequest);

// The floor: copying the request's own bytes into a buffer made ready beforehand.
void BM_RequestMemcpyFloor(benchmark::State& state) {
    orvek::TParams params;
    FillBatch(params);
    const std::string request = orvek::BuildRequest("ZRM UPLOAD", "0", &params);
    std::string copy(request.size(), '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), request.data(), request.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(request.size()));
    state.counters["request_bytes"] = static_cast<double>(request.size());
}
BENCHMARK(BM_RequestMemcpyFloor);

} // namespace

BENCHMARK_MAIN();
