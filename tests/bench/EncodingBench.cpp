// The hot paths of an upload batch: filling the subscript store with about a thousand lines and
// walking it, building the request of a full batch as the program does (written from the file's
// bytes into the kept request buffer) and from a filled store, and the empty values of the end
// of an upload (a list reset of 1003 entries to the empty text by number, which the store still
// offers, and the processing call that carries one filled entry and 1002 empty ones, as the
// program writes it). Each beside a floor: a plain writer
// that puts the same bytes together from the entries, and for the reset the clearing of 1003
// values in a plain vector.

#include "app/InvoiceBatch.h"
#include "app/InvoiceLines.h"
#include "app/InvoiceUpload.h"
#include "broker/params/Params.h"
#include "broker/wire/Request.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kEntries = 1003;
constexpr int kBatchLines = 1001; // under "0" to "1000"; "1001" and "1002" stay empty
constexpr std::size_t kValueSize = 60;

std::vector<std::string> Subscripts() {
    std::vector<std::string> out;
    for (int i = 0; i < kEntries; ++i)
        out.push_back(std::to_string(i));
    return out;
}

std::string Line(int i) {
    std::string line = "IT1*" + std::to_string(i) + "*1*EA*12.34**VC*";
    line.resize(kValueSize, static_cast<char>('A' + i % 26));
    return line;
}

// A line under each of the subscripts.
void FillUnder(orvek::TParams& params, const std::vector<std::string>& subscripts) {
    params[0].Kind = orvek::pkList;
    for (int i = 0; i < kEntries; ++i)
        params[0].Mult[subscripts[static_cast<std::size_t>(i)]] = Line(i);
}

// The file of a full batch: its lines, each line's entry text the line's number, "^", the line.
const orvek::app::InvoiceLines& BatchFile() {
    static const orvek::app::InvoiceLines lines = [] {
        std::string text;
        for (int i = 0; i < kBatchLines; ++i)
            text += Line(i).substr(0, kValueSize - 1 - std::to_string(i).size()) + "\r\n";
        orvek::app::InvoiceLines out;
        out.SetBytes(text);
        return out;
    }();
    return lines;
}

// A full batch after the list reset, as an upload once stored it: the entry texts under "0" to
// "1000" over the 1003 empty entries of the reset.
void FillBatch(orvek::TParams& params) {
    params[0].Kind = orvek::pkList;
    orvek::TMult& mult = params[0].Mult;
    for (std::size_t i = 0; i < kEntries; ++i)
        mult.ValueForNumber(i).clear();
    for (int i = 0; i < kBatchLines; ++i)
        BatchFile().WriteEntryText(i, mult.ValueForNumber(static_cast<std::size_t>(i)));
}

// By number, as the upload reset the list before its processing call wrote the empty entries
// itself.
void ResetList(orvek::TMult& mult) {
    for (std::size_t i = 0; i < kEntries; ++i)
        mult.ValueForNumber(i).clear();
}

// The processing call's list: "0" = "******", "1" to "1002" empty.
void ProcessingList(orvek::TParams& params) {
    params[0].Kind = orvek::pkList;
    ResetList(params[0].Mult);
    params[0].Mult["0"] = "******";
}

// "000" to "999", and a byte loop for short texts: the cheapest ways to write the counts and
// the subscripts, so that the floor is not slower than what it measures.
struct ThreeDigits {
    char digits[1000][3];
    ThreeDigits() {
        for (int n = 0; n < 1000; ++n) {
            digits[n][0] = static_cast<char>('0' + n / 100);
            digits[n][1] = static_cast<char>('0' + n / 10 % 10);
            digits[n][2] = static_cast<char>('0' + n % 10);
        }
    }
};
const ThreeDigits kThree;

char* PutCount(char* at, std::size_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return at + width;
}

char* PutThree(char* at, std::size_t value) {
    at[0] = kThree.digits[value][0];
    at[1] = kThree.digits[value][1];
    at[2] = kThree.digits[value][2];
    return at + 3;
}

char* Put(char* at, std::string_view text) {
    if (text.size() <= 8) {
        for (const char c : text)
            *at++ = c;
        return at;
    }
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

// The floor's writer: the request of a call with version "0" and one list parameter, put
// together from the entries in one buffer of its final size, with nothing checked or kept.
std::string WriteFromEntries(std::string_view procedure,
                             const std::vector<orvek::TMultEntry>& entries) {
    std::size_t list = 3; // the end mark "000"
    for (const auto& e : entries)
        list += 6 + e.Subscript.size() + (e.Value.empty() ? 1 : e.Value.size());
    const std::size_t call = 1 + procedure.size() + 1 + 5 + 6;
    const std::size_t body = 10 + 5 + call;
    const std::size_t message = 3 + 5 + body + list;
    std::string out(5 + message, '\0');
    char* at = out.data();
    at = PutCount(at, message, 5);
    at = Put(at, "|\x01"
                 "0");
    at = PutCount(at, body, 5);
    at = Put(at, "007HVN;;;;");
    at = PutCount(at, call, 5);
    *at++ = '1';
    at = Put(at, procedure);
    at = Put(at, "^000060032.x");
    for (const auto& e : entries) {
        at = PutThree(at, e.Subscript.size());
        at = Put(at, e.Subscript);
        if (e.Value.empty()) {
            at = Put(at, "001\x01");
        } else {
            at = PutThree(at, e.Value.size());
            at = Put(at, e.Value);
        }
    }
    Put(at, "000");
    return out;
}

// A copy of the entries as they are before the encoder marks the empty values as sent.
std::vector<orvek::TMultEntry> EntriesOf(orvek::TParams& params) {
    const auto entries = params[0].Mult.Entries();
    return {entries.begin(), entries.end()};
}

void ReportRequestBytes(benchmark::State& state, std::size_t size) {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
    state.counters["request_bytes"] = static_cast<double>(size);
}

// A floor: the request of the list in params written by the plain writer, which must put
// together the very bytes of the encoder.
void RunWriteFromEntriesFloor(benchmark::State& state, orvek::TParams& params) {
    const std::vector<orvek::TMultEntry> entries = EntriesOf(params);
    if (WriteFromEntries("ZRM UPLOAD", entries) != orvek::BuildRequest("ZRM UPLOAD", "0", &params))
        state.SkipWithError("the floor writes other bytes than the encoder");
    std::size_t size = 0;
    for (auto _ : state) {
        std::string request = WriteFromEntries("ZRM UPLOAD", entries);
        size = request.size();
        benchmark::DoNotOptimize(request.data());
        benchmark::ClobberMemory();
    }
    ReportRequestBytes(state, size);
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

// What the program runs for a full batch: the entries written from the file's bytes into the
// kept request buffer. The narrow variant takes the writer's SSE2 moves where the processor has
// wider ones.
void RunBatchRequestFromFile(benchmark::State& state, bool wide) {
    orvek::app::InvoiceBatch batch(BatchFile());
    batch.UseWideCopies(wide);
    batch.StartAfterReset(kEntries, 0);
    for (int i = 0; i < kBatchLines; ++i)
        batch.AddLine();
    orvek::TParams params;
    params[0].Kind = orvek::pkList;
    params[0].ListWriter = &batch;
    orvek::TParams stored;
    FillBatch(stored);
    std::string kept;
    std::size_t size = orvek::BuildRequestInto(kept, "ZRM UPLOAD", "0", &params);
    if (kept.substr(0, size) != orvek::BuildRequest("ZRM UPLOAD", "0", &stored))
        state.SkipWithError("the batch writer writes other bytes than the encoder");
    for (auto _ : state) {
        size = orvek::BuildRequestInto(kept, "ZRM UPLOAD", "0", &params);
        benchmark::DoNotOptimize(kept.data());
        benchmark::ClobberMemory();
    }
    ReportRequestBytes(state, size);
}
void BM_BatchRequestFromFile(benchmark::State& state) {
    RunBatchRequestFromFile(state, true);
}
BENCHMARK(BM_BatchRequestFromFile);
void BM_BatchRequestFromFileNarrow(benchmark::State& state) {
    RunBatchRequestFromFile(state, false);
}
BENCHMARK(BM_BatchRequestFromFileNarrow);

// The batches of an upload of 100,100 lines (6 MB) one after the other, each after the list
// reset: the file's bytes come from beyond the processor's nearer caches, as in an upload.
void BM_BatchRequestsThroughLargeFile(benchmark::State& state) {
    constexpr int kBatches = 100;
    static const orvek::app::InvoiceLines lines = [] {
        std::string text;
        for (int i = 0; i < kBatches * kBatchLines; ++i)
            text += Line(i).substr(0, kValueSize - 1 - std::to_string(i).size()) + "\r\n";
        orvek::app::InvoiceLines out;
        out.SetBytes(text);
        return out;
    }();
    orvek::app::InvoiceBatch batch(lines);
    orvek::TParams params;
    params[0].Kind = orvek::pkList;
    params[0].ListWriter = &batch;
    std::string kept;
    std::size_t bytes = 0;
    int next = 0;
    for (auto _ : state) {
        batch.StartAfterReset(kEntries, next * kBatchLines);
        for (int i = 0; i < kBatchLines; ++i)
            batch.AddLine();
        bytes += orvek::BuildRequestInto(kept, "ZRM UPLOAD", "0", &params);
        benchmark::DoNotOptimize(kept.data());
        benchmark::ClobberMemory();
        next = next + 1 == kBatches ? 0 : next + 1;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_BatchRequestsThroughLargeFile);

// The same request from a store that holds the entries, into the kept buffer.
void BM_BuildRequest(benchmark::State& state) {
    orvek::TParams params;
    FillBatch(params);
    std::string kept;
    std::size_t size = 0;
    for (auto _ : state) {
        size = orvek::BuildRequestInto(kept, "ZRM UPLOAD", "0", &params);
        benchmark::DoNotOptimize(kept.data());
        benchmark::ClobberMemory();
    }
    ReportRequestBytes(state, size);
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
    ReportRequestBytes(state, request.size());
}
BENCHMARK(BM_RequestMemcpyFloor);

// The floor of a full batch: the same bytes written from the entries.
void BM_BatchWriteFromEntriesFloor(benchmark::State& state) {
    orvek::TParams params;
    FillBatch(params);
    RunWriteFromEntriesFloor(state, params);
}
BENCHMARK(BM_BatchWriteFromEntriesFloor);

// The list reset after a data call: 1003 subscripts of a store that holds a full batch set to
// the empty text.
void BM_ListReset(benchmark::State& state) {
    orvek::TParams params;
    FillUnder(params, Subscripts()); // the last batch's lines under "0" to "1002"
    for (auto _ : state) {
        ResetList(params[0].Mult);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ListReset);

// The reset's floor: 1003 values of a plain vector cleared in place.
void BM_ListResetFloor(benchmark::State& state) {
    std::vector<std::string> values;
    for (int i = 0; i < kEntries; ++i)
        values.push_back(Line(i));
    for (auto _ : state) {
        for (std::string& value : values)
            value.clear();
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ListResetFloor);

// The end of an upload: the processing call's request, "0" = "******" stored and its 1002 empty
// values (each sent as the byte 1) written straight into the request, as the program makes it.
void BM_ProcessingRequest(benchmark::State& state) {
    orvek::TParams params;
    orvek::app::ResetEntries rest;
    std::string kept;
    std::size_t size = 0;
    for (auto _ : state) {
        params.Clear(); // as the last batch's call leaves the list
        params[0].Kind = orvek::pkList;
        params[0].Mult["0"] = "******";
        rest.StartAt(1);
        params[0].ListWriter = &rest;
        size = orvek::BuildRequestInto(kept, "ZRM UPLOAD", "0", &params);
        benchmark::DoNotOptimize(kept.data());
        benchmark::ClobberMemory();
    }
    ReportRequestBytes(state, size);
}
BENCHMARK(BM_ProcessingRequest);

// Its floor: the same bytes written from the entries.
void BM_ProcessingWriteFromEntriesFloor(benchmark::State& state) {
    orvek::TParams params;
    ProcessingList(params);
    RunWriteFromEntriesFloor(state, params);
}
BENCHMARK(BM_ProcessingWriteFromEntriesFloor);

} // namespace

BENCHMARK_MAIN();
