#pragma once
// The budgets the benchmarks' figures are given against: what a viewer would notice if it were
// overrun. Scenes 1 to 3 show a new picture every four timer interrupts at 120 Hz (33.3 ms),
// the tunnel every eight (66.7 ms); the mixer has one second for each second of sound.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

inline constexpr double SCENE_FRAME_BUDGET_S = 4.0 / 120;   // scenes 1 to 3
inline constexpr double TUNNEL_FRAME_BUDGET_S = 8.0 / 120;  // scene 4

// This thread's CPU time so far, in seconds.
inline double thread_cpu_s() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Counter `name`: the CPU time since `start_s` (thread_cpu_s() before the benchmark's loop) for
// one unit of work, as a percentage of `budget_s`; each iteration does `units` of them.
inline void report_share(benchmark::State& state, const char* name, double start_s, double budget_s,
                         double units = 1) {
    const double per_unit = (thread_cpu_s() - start_s) / (static_cast<double>(state.iterations()) * units);
    state.counters[name] = per_unit / budget_s * 100;
}

// Every frame of a scene timed on its own, pass after pass of the whole scene; each frame keeps
// its fastest pass, which a busy neighbour can only make slower: the mean of those is budget_pct,
// next to the dearest frame and the median one.
struct SceneFrames {
    std::vector<double> fastest_s;
    std::size_t next = 0;

    void start_pass() { next = 0; }

    template <class Work>
    void frame(Work&& work) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        benchmark::ClobberMemory();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (next == fastest_s.size()) fastest_s.push_back(s);
        else fastest_s[next] = std::min(fastest_s[next], s);
        ++next;
    }

    void report(benchmark::State& state, double budget_s) const {
        std::vector<double> sorted = fastest_s;
        std::sort(sorted.begin(), sorted.end());
        if (sorted.empty()) return;
        state.counters["worst_pct"] = sorted.back() / budget_s * 100;
        state.counters["median_pct"] = sorted[sorted.size() / 2] / budget_s * 100;
        double sum = 0;
        for (double s : sorted) sum += s;
        state.counters["budget_pct"] = sum / static_cast<double>(sorted.size()) / budget_s * 100;
        state.counters["frames"] = static_cast<double>(sorted.size());
    }
};

}  // namespace bench
