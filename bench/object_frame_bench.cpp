// One frame of scene 1 (transform_textured + draw_object_textured, which ends with the erase) and
// of scene 2 (transform_gouraud + draw_object_gouraud) at several moments of the timeline, each
// next to the cost of clearing the 64,000-byte Screen with memset in the same run. The counter
// "memsets" is the frame's cost in those units; the goal is under 20.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "base/clock.h"
#include "base/fixed.h"
#include "demo/timeline.h"
#include "machine/machine.h"
#include "platform/pc.h"
#include "render3d/draw.h"
#include "render3d/erase.h"
#include "render3d/object.h"
#include "render3d/transform.h"

namespace {

using Clock = std::chrono::steady_clock;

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

// Median time of one 64,000-byte memset, in nanoseconds, measured once per run.
double memset_ns() {
    static const double ns = [] {
        static std::uint8_t screen[64000];
        std::vector<double> batches;
        for (int b = 0; b < 15; ++b) {
            const auto t0 = Clock::now();
            for (int i = 0; i < 2000; ++i) {
                std::memset(screen, i, sizeof screen);
                benchmark::ClobberMemory();
            }
            batches.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / 2000);
        }
        std::sort(batches.begin(), batches.end());
        return batches[batches.size() / 2];
    }();
    return ns;
}

void BM_Memset64000(benchmark::State& state) {
    static std::uint8_t screen[64000];
    int i = 0;
    for (auto _ : state) {
        std::memset(screen, ++i, sizeof screen);
        benchmark::ClobberMemory();
    }
    state.counters["memsets"] = 1.0;
}
BENCHMARK(BM_Memset64000);

// The MotionState of the show at scene-1 tick t, stepping one tick at a time.
base::Motion scene1_motion(int t) {
    demo::reset_timeline();
    for (int k = 0; k < t; ++k) {
        const auto P = static_cast<std::uint16_t>(k), C = static_cast<std::uint16_t>(k + 1);
        const std::uint16_t p = base::fire_events(demo::Scene1Events, P, C, k == 0, demo::advance_by_motion);
        demo::advance_motion(static_cast<std::uint16_t>(C - p));
    }
    return demo::MotionState;
}

// The MotionState at scene-2 tick t, with the drift of one-tick steps.
base::Motion scene2_motion(int t) {
    bound_machine();
    demo::MotionState = scene1_motion(1920);
    base::StepTicks = 1;
    for (int k = 0; k < t; ++k) {
        const auto P = static_cast<std::uint16_t>(k), C = static_cast<std::uint16_t>(k + 1);
        const std::uint16_t p = base::fire_events(demo::Scene2Events, P, C, k == 0, demo::advance_by_motion);
        demo::advance_motion(static_cast<std::uint16_t>(C - p));
        render3d::transform_gouraud(demo::MotionState, base::StepTicks, base::MorphClock.load());
    }
    return demo::MotionState;
}

// Alternates two poses a tick apart, so that every frame erases what the one before left.
template <class Frame>
void run_frames(benchmark::State& state, const base::Motion poses[2], Frame&& frame) {
    machine::Machine& m = bound_machine();
    m.vga.vram.fill(0);
    render3d::reset_span_erase();
    base::StepTicks = 0;  // no drift: the poses stay put
    int k = 0;
    const auto t0 = Clock::now();
    for (auto _ : state) {
        demo::MotionState = poses[k ^= 1];
        frame();
        benchmark::ClobberMemory();
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() /
                      static_cast<double>(state.iterations());
    state.counters["memsets"] = ns / memset_ns();
}

void BM_Scene1Frame(benchmark::State& state) {
    const int t = static_cast<int>(state.range(0));
    bound_machine();
    const base::Motion poses[2] = {scene1_motion(t), scene1_motion(t + 1)};
    run_frames(state, poses, [] {
        render3d::transform_textured(demo::MotionState);
        render3d::draw_object_textured(demo::MotionState.angle_b);
    });
}
// Far and to the left, passing the middle, nearest approach, turning, fading.
BENCHMARK(BM_Scene1Frame)->ArgName("tick")->Arg(450)->Arg(700)->Arg(960)->Arg(1200)->Arg(1500)->Arg(1850);

void BM_Scene2Frame(benchmark::State& state) {
    const int t = static_cast<int>(state.range(0));
    const base::Motion a = scene2_motion(t);
    const base::Motion b = scene2_motion(t + 1);
    const base::Motion poses[2] = {a, b};
    base::MorphClock.store(static_cast<std::uint16_t>(t % 60));
    run_frames(state, poses, [] {
        render3d::transform_gouraud(demo::MotionState, base::StepTicks, base::MorphClock.load());
        render3d::draw_object_gouraud(demo::MotionState.angle_b);
    });
}
BENCHMARK(BM_Scene2Frame)->ArgName("tick")->Arg(30)->Arg(90)->Arg(300)->Arg(600)->Arg(900);

}  // namespace

namespace {

// The transform's share of a frame, for comparison.
void BM_Scene1TransformOnly(benchmark::State& state) {
    const int t = static_cast<int>(state.range(0));
    bound_machine();
    const base::Motion poses[2] = {scene1_motion(t), scene1_motion(t + 1)};
    run_frames(state, poses, [] { render3d::transform_textured(demo::MotionState); });
}
BENCHMARK(BM_Scene1TransformOnly)->ArgName("tick")->Arg(1200);

void BM_Scene2TransformOnly(benchmark::State& state) {
    const int t = static_cast<int>(state.range(0));
    const base::Motion a = scene2_motion(t);
    const base::Motion b = scene2_motion(t + 1);
    const base::Motion poses[2] = {a, b};
    run_frames(state, poses, [] { render3d::transform_gouraud(demo::MotionState, base::StepTicks, base::MorphClock.load()); });
}
BENCHMARK(BM_Scene2TransformOnly)->ArgName("tick")->Arg(300);

}  // namespace
