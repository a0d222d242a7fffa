// The whole show headless: two runs give identical pictures and sound, locked to the song.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/clock.h"
#include "closing/tunnel.h"
#include "demo/timeline.h"
#include "host/headless.h"
#include "machine/machine.h"

namespace {

constexpr machine::Time TICK = 4 * 9943;  // four timer interrupts at 120 Hz

std::uint64_t fnv(std::uint64_t h, const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

struct Hashes final : machine::FrameSink, machine::AudioSink {
    std::uint64_t frames = 1469598103934665603ull, sound = 1469598103934665603ull;
    std::uint64_t frame_count = 0, audio_frames = 0;
    void frame(const machine::Machine& m, std::uint64_t) override {
        frames = fnv(frames, m.vga.vram.data(), 64000);
        frames = fnv(frames, m.vga.dac.data(), 768);
        ++frame_count;
    }
    void audio(const std::int16_t* s, std::size_t n) override {
        sound = fnv(sound, reinterpret_cast<const std::uint8_t*>(s), 4 * n);
        audio_frames += n;
    }
};

TEST(WholeShow, TwoRunsGiveIdenticalPicturesAndSound) {
    Hashes a, b;
    for (Hashes* h : {&a, &b}) {
        host::HeadlessOptions o;
        o.frames = h;
        o.audio = h;
        o.keys = {{host::seconds(240.0), 1}};
        const host::HeadlessResult r = host::run_headless(o);
        EXPECT_TRUE(r.terminated);
    }
    EXPECT_GT(a.frame_count, 1000u);
    EXPECT_EQ(a.frame_count, b.frame_count);
    EXPECT_EQ(a.frames, b.frames);
    EXPECT_EQ(a.audio_frames, b.audio_frames);
    EXPECT_EQ(a.sound, b.sound);
}

// A seek runs the show ahead with its sound unheard: the card's voices are moved on, not mixed.
// From the moment the sound is heard again it is the song as a run that mixed everything gives.
struct SoundFrom final : machine::AudioSink {
    std::uint64_t from = 0, frames = 0;  // keeps the frames from `from` on
    std::vector<std::int16_t> kept;
    void audio(const std::int16_t* s, std::size_t n) override {
        for (std::size_t i = 0; i < n; ++i, ++frames)
            if (frames >= from) kept.insert(kept.end(), s + 2 * i, s + 2 * i + 2);
    }
    void skipped(std::size_t n) override { frames += n; }
};

TEST(WholeShow, SoundHeardAfterUnheardRunAheadIsTheSong) {
    for (const double at : {75.0, 150.0, 215.0}) {
        SCOPED_TRACE(at);
        SoundFrom unheard, mixed;
        host::HeadlessOptions o;
        o.keys = {{host::seconds(at + 8.0), 1}};
        o.audio = &unheard;
        o.prepare = [](machine::Machine& m) { m.audio_unheard = true; };
        o.should_stop = [&] {
            machine::Machine& m = *host::headless_machine();
            if (m.audio_unheard && m.now.load() >= host::seconds(at)) {
                m.audio_unheard = false;
                unheard.from = m.audio_frames;
            }
            return false;
        };
        host::run_headless(o);
        ASSERT_GT(unheard.from, 0u);
        mixed.from = unheard.from;
        o.audio = &mixed;
        o.prepare = nullptr;
        o.should_stop = nullptr;
        host::run_headless(o);
        ASSERT_GT(unheard.kept.size(), 2u * 44100 * 5);
        EXPECT_EQ(unheard.frames, mixed.frames);
        EXPECT_TRUE(unheard.kept == mixed.kept) << "the sound differs from frame "
            << unheard.from + static_cast<std::uint64_t>(std::mismatch(unheard.kept.begin(), unheard.kept.end(), mixed.kept.begin()).first - unheard.kept.begin()) / 2;
    }
}

// SceneClock stays locked to the song whatever a frame costs: every tick the timer counted is
// either still waiting in TickCounter or on SceneClock, less the lengths of the scenes passed.
struct ClockLock final : machine::FrameSink {
    machine::PortDevice* ports = nullptr;
    std::uint64_t base = 0;
    bool started = false;
    int scene = 1;
    std::uint16_t last = 0;
    long violations = 0, checks = 0;
    std::uint16_t scene_ends[2] = {0, 0};
    void frame(const machine::Machine& m, std::uint64_t) override {
        if (!started) {
            if (m.pit.period != 9943) return;
            started = true;
            base = m.timer_irqs_at_load;
        }
        const std::uint16_t clock = base::SceneClock;
        if (scene < 3 && clock + 200 < last) {
            scene_ends[scene - 1] = last;
            ++scene;
        }
        last = clock;
        if (scene > 3) return;
        static const std::uint32_t offsets[] = {0, 1920, 3240};
        const std::uint64_t ticks = (m.timer_irqs - base) / 4;
        // Scene 4 paces itself on the ticks alone and drops those of the tunnel's build.
        if (ticks >= 3240 + 750) return;
        const std::uint64_t seen = clock + base::TickCounter.load() + offsets[scene - 1];
        ++checks;
        if (seen != ticks) ++violations;
    }
};

class SlowMachine : public ::testing::TestWithParam<int> {};

TEST_P(SlowMachine, ScenesStayLockedToTheSong) {
    ClockLock lock;
    host::HeadlessOptions o;
    o.frames = &lock;
    o.cost_per_frame = static_cast<machine::Time>(GetParam()) * TICK;
    const host::HeadlessResult r = host::run_headless(o);
    EXPECT_TRUE(r.terminated);
    EXPECT_EQ(r.voices_running, 0);
    // The tunnel drops no frame however slow the machine: three cycles of 468.
    EXPECT_EQ(closing::tunnel.frame_count, 1404);
    EXPECT_GT(lock.checks, 1000);
    EXPECT_EQ(lock.violations, 0);
    // Each scene ran up to its length (the step that reaches it is not seen: it hands over at once).
    EXPECT_GE(lock.scene_ends[0] + GetParam() + 5, 1920);
    EXPECT_GE(lock.scene_ends[1] + GetParam() + 5, 1320);
}

INSTANTIATE_TEST_SUITE_P(CostPerFrame, SlowMachine, ::testing::Values(0, 1, 3, 7, 20));

}  // namespace
