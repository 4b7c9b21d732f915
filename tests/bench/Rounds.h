#pragma once
// A case and its floors measured in rounds: each round runs every item once, in an order
// shuffled afresh each round, so that the machine's busy moments and the state one item leaves
// to the next fall on all alike. A ratio of a case to a floor is given both as the ratio of their
// medians and as the median of the rounds' own ratios, with the quartiles and the range of those:
// a single run's noise shows as their spread.

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <utility>
#include <vector>

namespace orvek::bench {

// Milliseconds: wall time, CPU time, and the CPU time split into user and system time.
struct Sample {
    double wall = 0, cpu = 0, user = 0, system = 0;
};

// Both clocks over a span; the CPU clock is the whole process's or the calling thread's.
class Stopwatch {
public:
    enum class Cpu { Process, Thread };
    explicit Stopwatch(Cpu cpu) : cpu_(cpu) {}
    void Start() { start_ = Now(); }
    Sample Stop() const {
        const Sample now = Now();
        return {now.wall - start_.wall, now.cpu - start_.cpu, now.user - start_.user,
                now.system - start_.system};
    }

private:
    static double Ms(clockid_t clock) {
        timespec t{};
        ::clock_gettime(clock, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    }
    static double Ms(const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    }
    Sample Now() const {
        const bool process = cpu_ == Cpu::Process;
        rusage usage{};
        ::getrusage(process ? RUSAGE_SELF : RUSAGE_THREAD, &usage);
        return {Ms(CLOCK_MONOTONIC),
                Ms(process ? CLOCK_PROCESS_CPUTIME_ID : CLOCK_THREAD_CPUTIME_ID),
                Ms(usage.ru_utime), Ms(usage.ru_stime)};
    }
    Cpu cpu_;
    Sample start_;
};

struct Spread {
    double min = 0, q1 = 0, median = 0, q3 = 0, max = 0;
};

// Quartiles by linear interpolation between the nearest values.
inline Spread SpreadOf(std::vector<double> v) {
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    const auto at = [&v](double q) {
        const double position = q * static_cast<double>(v.size() - 1);
        const auto below = static_cast<std::size_t>(position);
        const std::size_t above = std::min(below + 1, v.size() - 1);
        return v[below] + (position - static_cast<double>(below)) * (v[above] - v[below]);
    };
    return {v.front(), at(0.25), at(0.5), at(0.75), v.back()};
}

class Rounds {
public:
    // One run of an item: true with its sample, or false with what went wrong.
    using Run = std::function<bool(Sample&, std::string& problem)>;

    // The item's number.
    int Add(std::string name, Run run) {
        items_.push_back({std::move(name), std::move(run), {}});
        return static_cast<int>(items_.size()) - 1;
    }

    // Every item once. Empty, or the failed item's name and its problem.
    std::string RunRound() {
        std::vector<std::size_t> order(items_.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::shuffle(order.begin(), order.end(), random_);
        for (const std::size_t i : order) {
            Item& item = items_[i];
            Sample sample;
            std::string problem;
            if (!item.run(sample, problem))
                return item.name + ": " + (problem.empty() ? "failed" : problem);
            item.samples.push_back(sample);
        }
        ++rounds_;
        return {};
    }

    // The samples so far are not counted (a warm-up).
    void Forget() {
        for (Item& item : items_)
            item.samples.clear();
        rounds_ = 0;
    }

    int Count() const { return rounds_; }
    const Sample& Last(int item) const { return items_[Index(item)].samples.back(); }
    const std::string& Name(int item) const { return items_[Index(item)].name; }

    Spread Of(int item, double Sample::*clock) const {
        std::vector<double> values;
        for (const Sample& s : items_[Index(item)].samples)
            values.push_back(s.*clock);
        return SpreadOf(std::move(values));
    }

    struct Ratio {
        double ofMedians = 0;
        Spread perRound;
    };
    Ratio Of(int item, int floor, double Sample::*clock) const {
        const auto& a = items_[Index(item)].samples;
        const auto& b = items_[Index(floor)].samples;
        std::vector<double> ratios;
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
            if (b[i].*clock > 0)
                ratios.push_back(a[i].*clock / b[i].*clock);
        const double below = Of(floor, clock).median;
        return {below > 0 ? Of(item, clock).median / below : 0, SpreadOf(std::move(ratios))};
    }

    // Each item's medians and quartiles, one line each.
    void PrintItems() const {
        std::printf("%d rounds, the order shuffled in each; milliseconds, median (quartiles):\n",
                    rounds_);
        for (std::size_t i = 0; i < items_.size(); ++i) {
            const int n = static_cast<int>(i);
            const auto line = [&](const char* what, double Sample::*clock) {
                const Spread s = Of(n, clock);
                std::printf("  %s %.2f (%.2f-%.2f)", what, s.median, s.q1, s.q3);
            };
            std::printf("%-28s", items_[i].name.c_str());
            line("wall", &Sample::wall);
            line("cpu", &Sample::cpu);
            line("user", &Sample::user);
            line("sys", &Sample::system);
            std::printf("\n");
        }
    }

private:
    struct Item {
        std::string name;
        Run run;
        std::vector<Sample> samples;
    };
    std::size_t Index(int item) const { return static_cast<std::size_t>(item); }

    std::vector<Item> items_;
    std::mt19937 random_{20261226};
    int rounds_ = 0;
};

// "1.42 (rounds: median 1.40, quartiles 1.33-1.47, range 1.20-1.75)"
inline std::string Described(const Rounds::Ratio& r) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "%.2f (rounds: median %.2f, quartiles %.2f-%.2f, range %.2f-%.2f)", r.ofMedians,
                  r.perRound.median, r.perRound.q1, r.perRound.q3, r.perRound.min, r.perRound.max);
    return text;
}

} // namespace orvek::bench
