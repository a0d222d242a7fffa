// Per-frame transform cost of scenes 1 and 2 as a share of the 33.3 ms a frame may take, and the
// object's precomputation at start-up.
#include <benchmark/benchmark.h>

#include "base/clock.h"
#include "base/fixed.h"
#include "bench/budget.h"
#include "demo/timeline.h"
#include "render3d/object.h"
#include "render3d/transform.h"

namespace {

// Does its work once per process, so both transform benchmarks share the same tables and object,
// whichever runs first.
void prepare() {
    static bool done = false;
    if (done) return;
    base::build_tables();
    render3d::build_object(render3d::stored_object_content());
    done = true;
}

void BM_TransformTextured(benchmark::State& state) {
    prepare();
    demo::reset_timeline();
    const double t0 = bench::thread_cpu_s();
    for (auto _ : state) {
        // 546 of 65,536 is about 3 degrees, so a full turn takes some 120 iterations and the mean
        // covers many views; the angle simply wraps.
        demo::MotionState.angle_b = static_cast<std::uint16_t>(demo::MotionState.angle_b + 546);
        render3d::transform_textured(demo::MotionState);
        benchmark::DoNotOptimize(render3d::projected.data());
    }
    bench::report_share(state, "budget_pct", t0, bench::SCENE_FRAME_BUDGET_S);
}
BENCHMARK(BM_TransformTextured)->Unit(benchmark::kMicrosecond);

void BM_TransformGouraud(benchmark::State& state) {
    prepare();
    demo::reset_timeline();
    demo::MotionState.pos_x = 0;
    demo::MotionState.pos_z = 600;
    // With zero ticks the transform adds no drift, so the position set above holds for the whole
    // run.
    base::StepTicks = 0;
    std::uint16_t m = 0;
    const double t0 = bench::thread_cpu_s();
    for (auto _ : state) {
        base::MorphClock.store(m);
        // Goes from 59 back to 0, so successive iterations walk the whole morph cycle.
        m = static_cast<std::uint16_t>((m + 1) % 60);
        // About 1.5 degrees: one turn takes some 240 iterations, or four morph cycles.
        demo::MotionState.angle_b = static_cast<std::uint16_t>(demo::MotionState.angle_b + 273);
        render3d::transform_gouraud(demo::MotionState, base::StepTicks, base::MorphClock.load());
        benchmark::DoNotOptimize(render3d::projected.data());
    }
    bench::report_share(state, "budget_pct", t0, bench::SCENE_FRAME_BUDGET_S);
}
BENCHMARK(BM_TransformGouraud)->Unit(benchmark::kMicrosecond);

// Start-up: the 31 frames with their normals and the texture.
void BM_PrecomputeObject(benchmark::State& state) {
    // Built here, outside the timed loop, because this benchmark does not call prepare() and may
    // run alone.
    base::build_tables();
    for (auto _ : state) benchmark::DoNotOptimize(render3d::build_object(render3d::stored_object_content()));
}
BENCHMARK(BM_PrecomputeObject)->Unit(benchmark::kMillisecond);

}  // namespace
