// Recording speed: the whole show to MP4 and an encoder stress picture, each as a multiple of real
// time by the wall clock (the encoder runs on several threads).
#include <benchmark/benchmark.h>
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/whole_show.h"
#include "host/headless.h"
#include "host/record/record.h"
#include "host/record/video.h"
#include "machine/machine.h"

namespace {

std::string scratch(const char* name) {
    return (std::filesystem::temp_directory_path() / name).string();
}

void report(benchmark::State& state, double show_seconds, double wall_seconds) {
    state.counters["show_s"] = show_seconds;
    state.counters["x_real_time"] = wall_seconds > 0 ? show_seconds / wall_seconds : 0;
}

// Args: the number of cores the recording may use (0: all this process may use), and what the
// encoder gets: 0 each new picture once (the default), 1 every refresh (--fps 70.086, as every
// recording did before). Compare their CPU times.
void BM_WholeShowToMp4(benchmark::State& state) {
    const std::string path = scratch("fixedpoint_bench.mp4");
    cpu_set_t saved;
    sched_getaffinity(0, sizeof saved, &saved);
    if (state.range(0) > 0) {
        cpu_set_t few;
        CPU_ZERO(&few);
        int taken = 0;
        for (int c = 0; c < CPU_SETSIZE && taken < state.range(0); ++c)
            if (CPU_ISSET(c, &saved)) {
                CPU_SET(c, &few);
                ++taken;
            }
        sched_setaffinity(0, sizeof few, &few);
    }
    double show = 0, wall = 0;
    for (auto _ : state) {
        host::Options o;
        o.record = path;
        o.overwrite = true;
        if (state.range(1) == 1) o.fps = static_cast<double>(host::VGA_FPS_NUM) / host::VGA_FPS_DEN;
        host::RecordControl c;
        c.progress = false;
        c.headless.keys = {{host::seconds(bench::SAFETY_ESCAPE_S), 1}};
        const auto t0 = std::chrono::steady_clock::now();
        const host::RecordResult r = host::record(o, c);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        show += static_cast<double>(r.end) / host::TICKS_PER_SECOND;
        state.counters["pictures"] = static_cast<double>(r.pictures);
        state.counters["frames"] = static_cast<double>(r.video_frames);
    }
    sched_setaffinity(0, sizeof saved, &saved);
    std::filesystem::remove(path);
    report(state, show / static_cast<double>(state.iterations()), wall / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_WholeShowToMp4)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// A picture harder than any scene: every pixel changes, a new picture every second refresh
// (scene 3's landscape redraws the whole screen at most 30 times a second).
void BM_StressPictureToMp4(benchmark::State& state) {
    const std::string path = scratch("fixedpoint_stress.mp4");
    const double seconds_of_video = 20.0;
    const std::uint64_t refreshes = static_cast<std::uint64_t>(seconds_of_video * 70.086);
    auto m = std::make_unique<machine::Machine>();
    m->vga.mode = 0x13;
    m->vga.dac = machine::Vga::default_palette();
    double wall = 0;
    for (auto _ : state) {
        host::VideoWriter video;
        host::VideoSettings vs;
        vs.replace = true;
        if (!video.open(path, vs).empty()) {
            state.SkipWithError("cannot open the video");
            return;
        }
        const auto t0 = std::chrono::steady_clock::now();
        std::int16_t silence[2 * 630] = {};
        for (std::uint64_t k = 0; k < refreshes; ++k) {
            if (k % 2 == 0) {
                const unsigned t = static_cast<unsigned>(k / 2);
                for (unsigned y = 0; y < 200; ++y)
                    for (unsigned x = 0; x < 320; ++x) {
                        const unsigned h = ((x + t) * (y + 3 * t)) ^ (x * 7 + y * 13 + t * 5);
                        m->vga.vram[y * 320 + x] = static_cast<std::uint8_t>(32 + ((h >> 3) + y / 2 + t) % 72);
                    }
            }
            video.frame(*m, k);
            video.audio(silence, 629);
        }
        video.finish(machine::Vga::retrace_end(refreshes - 1));
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    std::filesystem::remove(path);
    report(state, seconds_of_video, wall / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_StressPictureToMp4)->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

namespace {

// The encoder's cost per frame on one thread at a constant rate (--fps), by how many refreshes
// each picture is shown: a new picture at every refresh, every second refresh (the object
// scenes at 30 steps a second are close to this), every fourth (the tunnel), and one picture
// throughout. By default repeats are not encoded at all.
void BM_EncoderCostByRepeats(benchmark::State& state) {
    const std::string path = scratch("fixedpoint_repeats.mp4");
    const std::uint64_t refreshes = 700;
    const std::uint64_t hold = static_cast<std::uint64_t>(state.range(0));
    auto m = std::make_unique<machine::Machine>();
    m->vga.mode = 0x13;
    m->vga.dac = machine::Vga::default_palette();
    for (auto _ : state) {
        host::VideoWriter video;
        host::VideoSettings vs;
        vs.sessions = 1;
        vs.constant_rate = true;
        vs.replace = true;
        if (!video.open(path, vs).empty()) {
            state.SkipWithError("cannot open the video");
            return;
        }
        for (std::uint64_t k = 0; k < refreshes; ++k) {
            if (k % hold == 0) {
                // A moving gradient with a bright box: something like a scene, not noise.
                const unsigned t = static_cast<unsigned>(k / hold);
                for (unsigned y = 0; y < 200; ++y)
                    for (unsigned x = 0; x < 320; ++x) {
                        const bool box = x - (t * 3) % 280 < 40 && y - (t * 2) % 160 < 40;
                        m->vga.vram[y * 320 + x] = static_cast<std::uint8_t>(box ? 15 : 16 + ((x + y + t) / 24) % 16);
                    }
            }
            video.frame(*m, k);
        }
        video.finish(machine::Vga::retrace_end(refreshes - 1));
    }
    std::filesystem::remove(path);
    state.counters["frames"] = static_cast<double>(refreshes);
}
// CPU time / frames is the cost of one frame.
BENCHMARK(BM_EncoderCostByRepeats)->Arg(1)->Arg(2)->Arg(4)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime();

}  // namespace
