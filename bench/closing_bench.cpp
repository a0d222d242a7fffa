// Scene 4's costs next to clearing the 64,000-byte screen once, measured in the same run.
// Goals: building the run image under 30 ms; one tunnel frame (erase included) under 20 clears.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "closing/closing.h"
#include "closing/run_image.h"
#include "closing/tunnel.h"
#include "machine/machine.h"
#include "platform/pc.h"

namespace {

void BM_ClosingMemset64000(benchmark::State& state) {
    std::vector<std::uint8_t> screen(64'000);
    std::uint8_t v = 0;
    for (auto _ : state) {
        std::memset(screen.data(), v++, screen.size());
        benchmark::DoNotOptimize(screen.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ClosingMemset64000);

void BM_BuildRunImage(benchmark::State& state) {
    closing::reset_closing();
    for (auto _ : state) {
        closing::build_run_image();
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = closing::run_image_size();
}
BENCHMARK(BM_BuildRunImage)->Unit(benchmark::kMillisecond);

// A stretch of frames from the start of the given cycle, erase and drawing as the scene does them.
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
    for (auto _ : state) {
        closing::erase_open_spans();
        closing::finish_frame();
        if (closing::tunnel.cycle != cycle) restart();
        benchmark::ClobberMemory();
    }
    platform::bind(nullptr);
}
BENCHMARK(BM_TunnelFrame)->ArgName("cycle")->Arg(0)->Arg(1)->Arg(2);

// The whole scene's drawing, 1,404 frames from a fresh start.
void BM_TunnelSceneDrawing(benchmark::State& state) {
    machine::Machine m;
    platform::bind(&m);
    closing::reset_closing();
    closing::build_run_image();
    for (auto _ : state) {
        closing::reset_tunnel();
        do closing::erase_open_spans();
        while (closing::finish_frame());
        benchmark::ClobberMemory();
    }
    state.counters["frames"] = 1404;
    platform::bind(nullptr);
}
BENCHMARK(BM_TunnelSceneDrawing)->Unit(benchmark::kMillisecond);

}  // namespace
