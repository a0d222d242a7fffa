// Per-frame transform cost of scenes 1 and 2, next to clearing the 64,000-byte screen.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "demo/clock.h"
#include "demo/timeline.h"
#include "render3d/math.h"
#include "render3d/object.h"
#include "render3d/transform.h"

namespace {

void prepare() {
    static bool done = false;
    if (done) return;
    render3d::build_tables();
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
        render3d::transform_textured();
        benchmark::DoNotOptimize(render3d::projected.data());
    }
}
BENCHMARK(BM_TransformTextured);

void BM_TransformGouraud(benchmark::State& state) {
    prepare();
    demo::reset_timeline();
    demo::MotionState.pos_x = 0;
    demo::MotionState.pos_z = 600;
    demo::StepTicks = 0;
    std::uint16_t m = 0;
    for (auto _ : state) {
        demo::MorphClock.store(m);
        m = static_cast<std::uint16_t>((m + 1) % 60);
        demo::MotionState.angle_b = static_cast<std::uint16_t>(demo::MotionState.angle_b + 273);
        render3d::transform_gouraud();
        benchmark::DoNotOptimize(render3d::projected.data());
    }
}
BENCHMARK(BM_TransformGouraud);

// Start-up: the 31 frames with their normals and the texture.
void BM_PrecomputeObject(benchmark::State& state) {
    render3d::build_tables();
    for (auto _ : state) benchmark::DoNotOptimize(render3d::build_object(render3d::stored_object_content()));
}
BENCHMARK(BM_PrecomputeObject)->Unit(benchmark::kMicrosecond);

}  // namespace
