// Reading settings: parsing a hive of 16,000 values, beside a floor that only cuts the same bytes
// into lines and copies each line's text; and a repeated read of one setting from an unchanged
// hive, beside a floor that only asks the file system whether the file changed (one stat).

#include "broker/settings/Registry.h"
#include "platform/Hive.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kValues = 16000;

std::string HiveText(int values) {
    std::string text = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Orvek\\Broker]\r\n";
    for (int i = 0; i < values; ++i)
        text += "\"Value" + std::to_string(i) + "\"=\"" + std::to_string(i) + "\"\r\n";
    return text;
}

void BM_ParseHive(benchmark::State& state) {
    const std::string text = HiveText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto hive = orvek::hive::Hive::Parse(text, "HKEY_LOCAL_MACHINE", "bench.reg");
        benchmark::DoNotOptimize(hive.Keys().data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseHive)->Arg(2000)->Arg(kValues)->Unit(benchmark::kMillisecond);

void BM_ParseHiveFloor(benchmark::State& state) {
    const std::string text = HiveText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.emplace_back(text, start, end - start);
        benchmark::DoNotOptimize(lines.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseHiveFloor)->Arg(2000)->Arg(kValues)->Unit(benchmark::kMillisecond);

// A hive as an upload reads it: a few settings, last written well before.
class SettledHive {
public:
    SettledHive() {
        char dir[] = "/tmp/orvek-bench-XXXXXX";
        folder_ = mkdtemp(dir);
        file_ = folder_ + "/HKEY_LOCAL_MACHINE.reg";
        std::ofstream(file_, std::ios::binary)
            << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Orvek\\Broker]\r\n"
               "\"ClearParameters\"=\"1\"\r\n\"ClearResults\"=\"1\"\r\n"
               "\"Server\"=\"orvek-server\"\r\n\"ListenerPort\"=\"9200\"\r\n";
        const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
        utimensat(AT_FDCWD, file_.c_str(), times, 0);
        setenv("ORVEK_HKLM", file_.c_str(), 1);
    }
    ~SettledHive() { std::filesystem::remove_all(folder_); }
    const std::string& File() const { return file_; }

private:
    std::string folder_;
    std::string file_;
};

void BM_RepeatedRead(benchmark::State& state) {
    const SettledHive hive;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            orvek::RegistryRead(orvek::HKEY_LOCAL_MACHINE, "Software\\Orvek\\Broker", "Server"));
}
BENCHMARK(BM_RepeatedRead)->Unit(benchmark::kMicrosecond);

void BM_RepeatedReadFloor(benchmark::State& state) {
    const SettledHive hive;
    for (auto _ : state) {
        struct stat info {};
        benchmark::DoNotOptimize(stat(hive.File().c_str(), &info));
    }
}
BENCHMARK(BM_RepeatedReadFloor)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
