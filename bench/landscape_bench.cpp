// Scene 3's costs: the generation of the maps and one frame at several moments of the flight,
// each also given in units of a 64,000-byte memset timed in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include "base/fixed.h"
#include "demo/timeline.h"
#include "landscape/landscape.h"
#include "machine/machine.h"
#include "platform/pc.h"

namespace {

std::vector<std::uint8_t> memset_target(64000);

void clear_screen_buffer() {
    std::memset(memset_target.data(), 0, memset_target.size());
    benchmark::DoNotOptimize(memset_target.data());
    benchmark::ClobberMemory();
}

// Seconds per 64,000-byte memset, the best of a few timed batches.
double memset_seconds() {
    static const double cost = [] {
        double best = 1e9;
        for (int batch = 0; batch < 20; ++batch) {
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < 200; ++i) clear_screen_buffer();
            const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
            best = std::min(best, d.count() / 200);
        }
        return best;
    }();
    return cost;
}

void report_in_memsets(benchmark::State& state, double seconds_per_iteration) {
    state.counters["memsets"] = seconds_per_iteration / memset_seconds();
}

double seconds_per_iteration(benchmark::State& state, std::chrono::steady_clock::time_point t0) {
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    return d.count() / static_cast<double>(state.iterations());
}

struct Bench {
    machine::Machine pc;
    std::map<int, landscape::RenderState> at_tick;  // renderer state just before the frame of a tick

    Bench() {
        platform::bind(&pc);
        base::build_tables();
        landscape::generate_landscape();
        // The script at one tick per frame, keeping the state at a few moments.
        landscape::reset_landscape();
        for (std::uint16_t t = 0; t < demo::SCENE3_LENGTH; ++t) {
            const std::uint16_t p =
                base::fire_events(landscape::FlightEvents, t, static_cast<std::uint16_t>(t + 1), t == 0, landscape::fly);
            landscape::fly(static_cast<std::uint16_t>(t + 1 - p));
            if (t == 1 || t == 100 || t == 200 || t == 330 || t == 500 || t == 600 || t == 700)
                at_tick[t] = landscape::render_state;
            landscape::render_landscape();
        }
    }
};

Bench& bench() {
    static Bench b;
    return b;
}

void BM_LandscapeMemset64000(benchmark::State& state) {
    for (auto _ : state) clear_screen_buffer();
    state.counters["memsets"] = 1.0;
}
BENCHMARK(BM_LandscapeMemset64000);

void BM_GenerateLandscape(benchmark::State& state) {
    bench();
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        landscape::generate_landscape();
        benchmark::ClobberMemory();
    }
    report_in_memsets(state, seconds_per_iteration(state, t0));
}
BENCHMARK(BM_GenerateLandscape)->Unit(benchmark::kMicrosecond);

void render_frames(benchmark::State& state) {
    Bench& b = bench();
    platform::bind(&b.pc);
    const landscape::RenderState start = b.at_tick.at(static_cast<int>(state.range(0)));
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        landscape::render_state = start;
        landscape::render_landscape();
        benchmark::ClobberMemory();
    }
    report_in_memsets(state, seconds_per_iteration(state, t0));
}

void BM_RenderLandscapeFrame(benchmark::State& state) { render_frames(state); }
BENCHMARK(BM_RenderLandscapeFrame)->ArgName("tick")->Arg(1)->Arg(100)->Arg(200)->Arg(330)->Arg(500)->Arg(600)->Arg(700)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
