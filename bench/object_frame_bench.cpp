// One frame of scene 1 (transform_textured + draw_object_textured, which ends with the erase) and
// of scene 2 (transform_gouraud + draw_object_gouraud) at several moments of the timeline, and
// every frame of each scene in turn, as shares of the 33.3 ms a frame may take.
#include <benchmark/benchmark.h>

#include <memory>
#include <span>

#include "base/clock.h"
#include "base/fixed.h"
#include "bench/budget.h"
#include "demo/timeline.h"
#include "machine/machine.h"
#include "platform/pc.h"
#include "render3d/draw.h"
#include "render3d/erase.h"
#include "render3d/object.h"
#include "render3d/transform.h"

namespace {

machine::Machine& bound_machine() {
    static std::unique_ptr<machine::Machine> m = [] {
        auto p = std::make_unique<machine::Machine>();
        platform::bind(p.get());
        base::build_tables();
        render3d::precompute_object();
        return p;
    }();
    return *m;
}

// One tick of a scene's timeline: its events, then the motion up to the tick.
void step_motion(std::span<const base::TimelineEvent> events, int k) {
    const auto P = static_cast<std::uint16_t>(k), C = static_cast<std::uint16_t>(k + 1);
    const std::uint16_t p = base::fire_events(events, P, C, k == 0, demo::advance_by_motion);
    demo::advance_motion(static_cast<std::uint16_t>(C - p));
}

void textured_frame() {
    render3d::transform_textured(demo::MotionState);
    render3d::draw_object_textured(demo::MotionState.angle_b);
}

void gouraud_frame() {
    render3d::transform_gouraud(demo::MotionState, base::StepTicks, base::MorphClock.load());
    render3d::draw_object_gouraud(demo::MotionState.angle_b);
}

// The MotionState of the show at scene-1 tick t, stepping one tick at a time.
base::Motion scene1_motion(int t) {
    demo::reset_timeline();
    for (int k = 0; k < t; ++k) step_motion(demo::Scene1Events, k);
    return demo::MotionState;
}

// The MotionState at scene-2 tick t, with the drift of one-tick steps.
base::Motion scene2_motion(int t) {
    bound_machine();
    demo::MotionState = scene1_motion(demo::SCENE1_LENGTH);
    base::StepTicks = 1;
    for (int k = 0; k < t; ++k) {
        step_motion(demo::Scene2Events, k);
        render3d::transform_gouraud(demo::MotionState, base::StepTicks, base::MorphClock.load());
    }
    return demo::MotionState;
}

void fresh_screen() {
    bound_machine().vga.vram.fill(0);
    render3d::reset_span_erase();
}

// Alternates two poses a tick apart, so that every frame erases what the one before left.
template <class Frame>
void run_frames(benchmark::State& state, const base::Motion poses[2], Frame&& frame) {
    fresh_screen();
    base::StepTicks = 0;  // no drift: the poses stay put
    int k = 0;
    const double t0 = bench::thread_cpu_s();
    for (auto _ : state) {
        demo::MotionState = poses[k ^= 1];
        frame();
        benchmark::ClobberMemory();
    }
    bench::report_share(state, "budget_pct", t0, bench::SCENE_FRAME_BUDGET_S);
}

void BM_Scene1Frame(benchmark::State& state) {
    const int t = static_cast<int>(state.range(0));
    bound_machine();
    const base::Motion poses[2] = {scene1_motion(t), scene1_motion(t + 1)};
    run_frames(state, poses, textured_frame);
}
// Far and to the left, passing the middle, nearest approach, turning, fading.
BENCHMARK(BM_Scene1Frame)->ArgName("tick")->Arg(450)->Arg(700)->Arg(960)->Arg(1200)->Arg(1500)->Arg(1850)
    ->Unit(benchmark::kMicrosecond);

void BM_Scene2Frame(benchmark::State& state) {
    const int t = static_cast<int>(state.range(0));
    const base::Motion a = scene2_motion(t);
    const base::Motion b = scene2_motion(t + 1);
    const base::Motion poses[2] = {a, b};
    base::MorphClock.store(static_cast<std::uint16_t>(t % 60));
    run_frames(state, poses, gouraud_frame);
}
BENCHMARK(BM_Scene2Frame)->ArgName("tick")->Arg(30)->Arg(90)->Arg(300)->Arg(600)->Arg(900)->Unit(benchmark::kMicrosecond);

// Every frame of scene 1 at one tick a step, the motion included: the scene draws at clocks 1 to
// 1919 and ends at 1920.
void BM_Scene1AllFrames(benchmark::State& state) {
    bound_machine();
    bench::SceneFrames frames;
    for (auto _ : state) {
        fresh_screen();
        demo::reset_timeline();
        frames.start_pass();
        for (int k = 0; k + 1 < demo::SCENE1_LENGTH; ++k)
            frames.frame([k] {
                step_motion(demo::Scene1Events, k);
                textured_frame();
            });
    }
    frames.report(state, bench::SCENE_FRAME_BUDGET_S);
}
BENCHMARK(BM_Scene1AllFrames)->Unit(benchmark::kMillisecond)->Iterations(5);

// Every frame of scene 2 at one tick a step, the morph moving on a frame a tick.
void BM_Scene2AllFrames(benchmark::State& state) {
    const base::Motion start = scene1_motion(demo::SCENE1_LENGTH);
    bench::SceneFrames frames;
    for (auto _ : state) {
        fresh_screen();
        demo::MotionState = start;
        base::StepTicks = 1;
        frames.start_pass();
        for (int k = 0; k + 1 < demo::SCENE2_LENGTH; ++k)
            frames.frame([k] {
                step_motion(demo::Scene2Events, k);
                base::MorphClock.store(static_cast<std::uint16_t>(k % 60));
                gouraud_frame();
            });
    }
    frames.report(state, bench::SCENE_FRAME_BUDGET_S);
}
BENCHMARK(BM_Scene2AllFrames)->Unit(benchmark::kMillisecond)->Iterations(5);

// The transform's share of a frame, for comparison.
void BM_Scene1TransformOnly(benchmark::State& state) {
    const int t = static_cast<int>(state.range(0));
    bound_machine();
    const base::Motion poses[2] = {scene1_motion(t), scene1_motion(t + 1)};
    run_frames(state, poses, [] { render3d::transform_textured(demo::MotionState); });
}
BENCHMARK(BM_Scene1TransformOnly)->ArgName("tick")->Arg(1200)->Unit(benchmark::kMicrosecond);

void BM_Scene2TransformOnly(benchmark::State& state) {
    const int t = static_cast<int>(state.range(0));
    const base::Motion a = scene2_motion(t);
    const base::Motion b = scene2_motion(t + 1);
    const base::Motion poses[2] = {a, b};
    run_frames(state, poses, [] { render3d::transform_gouraud(demo::MotionState, base::StepTicks, base::MorphClock.load()); });
}
BENCHMARK(BM_Scene2TransformOnly)->ArgName("tick")->Arg(300)->Unit(benchmark::kMicrosecond);

}  // namespace
