#pragma once
// CPU pinning for the benchmarks whose client and server sides talk over loopback: each side kept
// on a CPU of its own, so that a case and its floor run on the same CPUs and meet the same
// wake-up path; and the --cpus option that chooses them.

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orvek::bench {

// The calling thread, and the threads it makes afterwards, on that CPU alone (tid 0: the
// caller). False when it cannot be done.
inline bool PinToCpu(int cpu, int tid = 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return ::sched_setaffinity(tid, sizeof set, &set) == 0;
}

// Every thread of this process but the caller on that CPU alone: the threads of an in-process
// server, and those they make afterwards.
inline bool PinOtherThreads(int cpu) {
    const std::string self = std::to_string(::gettid());
    bool pinned = true;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        if (const std::string tid = task.path().filename(); tid != self)
            pinned = PinToCpu(cpu, std::stoi(tid)) && pinned;
    return pinned;
}

// The `count` CPUs of this process's set that were idlest over a short look, idlest first; fewer
// when the set holds fewer.
inline std::vector<int> IdlestCpus(int count) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ::sched_getaffinity(0, sizeof allowed, &allowed);
    const auto idle = [] {
        std::vector<long long> times; // idle + iowait of each CPU
        std::ifstream stat("/proc/stat");
        for (std::string line; std::getline(stat, line);) {
            int cpu = 0;
            if (line.rfind("cpu", 0) != 0 || std::sscanf(line.c_str(), "cpu%d", &cpu) != 1)
                continue;
            std::istringstream fields(line.substr(line.find(' ')));
            long long t[5] = {};
            for (long long& f : t)
                fields >> f;
            if (static_cast<std::size_t>(cpu) >= times.size())
                times.resize(static_cast<std::size_t>(cpu) + 1, -1);
            times[static_cast<std::size_t>(cpu)] = t[3] + t[4];
        }
        return times;
    };
    const std::vector<long long> before = idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<long long> after = idle();
    std::vector<std::pair<long long, int>> ranked;
    for (std::size_t cpu = 0; cpu < std::min(before.size(), after.size()); ++cpu)
        if (CPU_ISSET(static_cast<int>(cpu), &allowed) && before[cpu] >= 0)
            ranked.push_back({after[cpu] - before[cpu], static_cast<int>(cpu)});
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<int> cpus;
    for (std::size_t i = 0; i < ranked.size() && static_cast<int>(i) < count; ++i)
        cpus.push_back(ranked[i].second);
    return cpus;
}

// "--name=value" taken out of the arguments; `fallback` when it is not there.
inline std::string TakeOption(int& argc, char** argv, const std::string& name,
                              const std::string& fallback) {
    std::string value = fallback;
    const std::string prefix = "--" + name + "=";
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]).rfind(prefix, 0) != 0)
            continue;
        value = argv[i] + prefix.size();
        std::copy(argv + i + 1, argv + argc, argv + i);
        --argc;
        --i;
    }
    return value;
}

// The CPUs of the client's side and of the server's from "A,B" (A may equal B), "auto" (the two
// idlest) or "off" (-1 both). False when the text is none of these.
inline bool ChooseCpus(const std::string& choice, int& client, int& server) {
    client = server = -1;
    if (choice == "off")
        return true;
    if (choice == "auto") {
        if (const std::vector<int> idlest = IdlestCpus(2); idlest.size() == 2) {
            client = idlest[0];
            server = idlest[1];
        }
        return true;
    }
    return std::sscanf(choice.c_str(), "%d,%d", &client, &server) == 2 && client >= 0 &&
           server >= 0;
}

} // namespace orvek::bench
