// Per-frame transform cost of scenes 1 and 2, next to clearing the 64,000-byte screen.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "base/clock.h"
#include "base/fixed.h"
#include "demo/timeline.h"
#include "render3d/object.h"
#include "render3d/transform.h"

namespace {

void prepare() {
    static bool done = false;
    if (done) return;
    base::build_tables();
    render3d::build_object(render3d::stored_object_content());
    done = true;
}

void BM_ScreenMemset(benchmark::State& state) {
    std::vector<std::uint8_t> screen(64000);
    for (auto _ : state) {
        std::memset(screen.data(), 0, screen.size());
        benchmark::DoNotOptimize(screen.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ScreenMemset);

void BM_TransformTextured(benchmark::State& state) {
    prepare();
    demo::reset_timeline();
    for (auto _ : state) {
        demo::MotionState.angle_b = static_cast<std::uint16_t>(demo::MotionState.angle_b + 546);
        render3d::transform_textured(demo::MotionState);
        benchmark::DoNotOptimize(render3d::projected.data());
    }
}
BENCHMARK(BM_TransformTextured);

void BM_TransformGouraud(benchmark::State& state) {
    prepare();
    demo::reset_timeline();
    demo::MotionState.pos_x = 0;
    demo::MotionState.pos_z = 600;
    base::StepTicks = 0;
    std::uint16_t m = 0;
    for (auto _ : state) {
        base::MorphClock.store(m);
        m = static_cast<std::uint16_t>((m + 1) % 60);
        demo::MotionState.angle_b = static_cast<std::uint16_t>(demo::MotionState.angle_b + 273);
        render3d::transform_gouraud(demo::MotionState, base::StepTicks, base::MorphClock.load());
        benchmark::DoNotOptimize(render3d::projected.data());
    }
}
BENCHMARK(BM_TransformGouraud);

// Start-up: the 31 frames with their normals and the texture.
void BM_PrecomputeObject(benchmark::State& state) {
    base::build_tables();
    for (auto _ : state) benchmark::DoNotOptimize(render3d::build_object(render3d::stored_object_content()));
}
BENCHMARK(BM_PrecomputeObject)->Unit(benchmark::kMicrosecond);

}  // namespace
