// Scene 3's costs: the generation of the maps at start-up, one frame at several moments of the
// flight and every frame of it in turn, the frames as shares of the 33.3 ms a frame may take.
#include <benchmark/benchmark.h>

#include <map>

#include "base/fixed.h"
#include "bench/budget.h"
#include "demo/timeline.h"
#include "landscape/landscape.h"
#include "machine/machine.h"
#include "platform/pc.h"

namespace {

// One tick of the flight: its events and the move up to the tick.
void fly_tick(std::uint16_t t) {
    const std::uint16_t p =
        base::fire_events(landscape::FlightEvents, t, static_cast<std::uint16_t>(t + 1), t == 0, landscape::fly);
    landscape::fly(static_cast<std::uint16_t>(t + 1 - p));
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
            fly_tick(t);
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

// Start-up, after scene 2.
void BM_GenerateLandscape(benchmark::State& state) {
    bench();
    for (auto _ : state) {
        landscape::generate_landscape();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GenerateLandscape)->Unit(benchmark::kMillisecond);

void BM_RenderLandscapeFrame(benchmark::State& state) {
    Bench& b = bench();
    platform::bind(&b.pc);
    const landscape::RenderState start = b.at_tick.at(static_cast<int>(state.range(0)));
    const double t0 = bench::thread_cpu_s();
    for (auto _ : state) {
        landscape::render_state = start;
        landscape::render_landscape();
        benchmark::ClobberMemory();
    }
    bench::report_share(state, "budget_pct", t0, bench::SCENE_FRAME_BUDGET_S);
}
BENCHMARK(BM_RenderLandscapeFrame)->ArgName("tick")->Arg(1)->Arg(100)->Arg(200)->Arg(330)->Arg(500)->Arg(600)->Arg(700)
    ->Unit(benchmark::kMicrosecond);

// Every frame of the flight at one tick a step, the move included.
void BM_Scene3AllFrames(benchmark::State& state) {
    Bench& b = bench();
    platform::bind(&b.pc);
    bench::SceneFrames frames;
    for (auto _ : state) {
        landscape::reset_landscape();
        frames.start_pass();
        for (std::uint16_t t = 0; t + 1 < demo::SCENE3_LENGTH; ++t)
            frames.frame([t] {
                fly_tick(t);
                landscape::render_landscape();
            });
    }
    frames.report(state, bench::SCENE_FRAME_BUDGET_S);
}
BENCHMARK(BM_Scene3AllFrames)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
