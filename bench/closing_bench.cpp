// Scene 4's costs: building the run image at start-up, a stretch of tunnel frames from the start
// of each cycle and every frame of the scene in turn, the frames as shares of the 66.7 ms a
// tunnel frame may take.
#include <benchmark/benchmark.h>

#include "bench/budget.h"
#include "closing/closing.h"
#include "closing/run_image.h"
#include "closing/tunnel.h"
#include "machine/machine.h"
#include "platform/pc.h"

namespace {

// Start-up, after scene 3.
void BM_BuildRunImage(benchmark::State& state) {
    closing::reset_closing();
    for (auto _ : state) {
        closing::build_run_image();
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = closing::run_image_size();
}
BENCHMARK(BM_BuildRunImage)->Unit(benchmark::kMillisecond);

// Erase and drawing as the scene does them.
void tunnel_frame() {
    closing::erase_open_spans();
    closing::finish_frame();
}

// A stretch of frames from the start of the given cycle.
void BM_TunnelFrame(benchmark::State& state) {
    machine::Machine m;
    platform::bind(&m);
    closing::reset_closing();
    closing::build_run_image();
    const auto cycle = static_cast<std::uint16_t>(state.range(0));
    closing::reset_tunnel();
    auto restart = [&] {
        closing::tunnel.scroll_row = 0;
        closing::tunnel.cycle = cycle;
        closing::tunnel.n = static_cast<std::uint16_t>(cycle * 468);
    };
    restart();
    const double t0 = bench::thread_cpu_s();
    for (auto _ : state) {
        tunnel_frame();
        if (closing::tunnel.cycle != cycle) restart();
        benchmark::ClobberMemory();
    }
    bench::report_share(state, "budget_pct", t0, bench::TUNNEL_FRAME_BUDGET_S);
    platform::bind(nullptr);
}
BENCHMARK(BM_TunnelFrame)->ArgName("cycle")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// Every one of the scene's 1,404 frames from a fresh start.
void BM_Scene4AllFrames(benchmark::State& state) {
    machine::Machine m;
    platform::bind(&m);
    closing::reset_closing();
    closing::build_run_image();
    bench::SceneFrames frames;
    for (auto _ : state) {
        closing::reset_tunnel();
        frames.start_pass();
        bool more = true;
        while (more)
            frames.frame([&more] {
                closing::erase_open_spans();
                more = closing::finish_frame();
            });
    }
    frames.report(state, bench::TUNNEL_FRAME_BUDGET_S);
    platform::bind(nullptr);
}
BENCHMARK(BM_Scene4AllFrames)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
