// Scene 1's palette effects: the fade to blue, the background ramp and the white flash.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/fixed.h"
#include "demo/palette_effects.h"
#include "demo/palettes.h"
#include "demo/timeline.h"
#include "host/headless.h"
#include "machine/machine.h"
#include "platform/pc.h"
#include "render3d/erase.h"
#include "render3d/object.h"

namespace {

using namespace demo;
using namespace base;
using Rgb = std::array<int, 3>;

// A host on a virtual clock: every halt moves to the next retrace edge or tick boundary and
// counts a tick at each boundary, as the timer interrupt would. A wait that spun instead of
// halting would never see a tick.
struct TickingHost final : machine::HostHooks {
    explicit TickingHost(machine::Machine& m) : m(m) {}
    machine::Machine& m;
    std::uint64_t ticks = 0;
    int halts = 0;
    std::vector<std::string> phases;  // what the palette showed, each change once

    static machine::Time tick_time(std::uint64_t k) { return k * machine::PIT_HZ / 30; }

    void halt() override {
        if (++halts > 1'000'000) throw std::runtime_error("the wait never ended");
        const machine::Time now = m.now.load();
        const std::uint64_t k = machine::Vga::refresh_at(now);
        const machine::Time begin = machine::Vga::retrace_begin(k);
        const machine::Time edge = begin > now ? begin : machine::Vga::retrace_end(k);
        const machine::Time tick = tick_time(ticks + 1);
        const machine::Time next = std::min(edge, tick);
        m.advance_to(next);
        m.now.store(next);
        if (next == tick) {
            ++ticks;
            TickCounter.fetch_add(1);
        }
        note_phase();
    }

    void note_phase() {
        const std::string p = phase();
        if (phases.empty() || phases.back() != p) phases.push_back(p);
    }
    std::string phase() const {
        const auto& dac = m.vga.dac;
        bool white = true, gouraud = true, blue_under_white = true, faded = true;
        for (int i = 0; i < 768; ++i) {
            white = white && dac[i] == 63;
            gouraud = gouraud && dac[i] == GouraudPalette[i];
            const int e = i / 3;
            const int blue = TexturePalette[3 * (240 + e % 16) + i % 3];
            blue_under_white = blue_under_white && dac[i] == (e < 240 ? blue : 63);
            faded = faded && dac[i] == blue;
        }
        if (white) return "white";
        if (gouraud) return "gouraud";
        if (faded) return "faded";
        if (blue_under_white) return "blue ramps, top white";
        return "other";
    }
};

struct PaletteEffects : ::testing::Test {
    machine::Machine m;
    TickingHost host{m};

    void SetUp() override {
        m.host = &host;
        platform::bind(&m);
        reset_timeline();
        reset_palette_effects();
        TickCounter.store(0);
        platform::set_video_mode(platform::MODE_13H);
        platform::write_dac(0, TexturePalette.data(), 256);
    }
    void TearDown() override {
        platform::bind(nullptr);
        TickCounter.store(0);
    }

    Rgb dac(int e) const { return {m.vga.dac[3 * e], m.vga.dac[3 * e + 1], m.vga.dac[3 * e + 2]}; }
    static Rgb texture(int e) { return {TexturePalette[3 * e], TexturePalette[3 * e + 1], TexturePalette[3 * e + 2]}; }
    void mark(int first, int count) {
        std::vector<std::uint8_t> marker(3 * count, 1);
        platform::write_dac(static_cast<std::uint8_t>(first), marker.data(), count);
    }
    // One scene-1 step as the loop runs it: the clock moved from P to C, effects after.
    // What the fade has left by tick 1680: every band shows the blue ramp.
    void faded() {
        std::array<std::uint8_t, 768> p;
        for (int i = 0; i < 768; ++i) p[i] = TexturePalette[3 * (240 + (i / 3) % 16) + i % 3];
        platform::write_dac(0, p.data(), 256);
    }
    void step(int P, int C) {
        SceneClock = static_cast<std::uint16_t>(C);
        StepTicks = static_cast<std::uint16_t>(C - P);
        scene1_palette_effects(Step{static_cast<std::uint16_t>(P), static_cast<std::uint16_t>(C),
                                    static_cast<std::uint16_t>(C)});
    }
};

TEST_F(PaletteEffects, FadeSetsOneEntryPerTick) {
    mark(225, 31);  // 225..255: see which ones the step writes
    const std::uint64_t before = m.vga.dac_writes;
    step(1430, 1450);
    EXPECT_EQ(m.vga.dac_writes - before, 20u * 3u);  // one entry per tick
    for (int e = 231; e <= 250; ++e) EXPECT_EQ(dac(e), texture(240 + e % 16)) << e;
    for (int e : {225, 230, 251, 255}) EXPECT_EQ(dac(e), (Rgb{1, 1, 1})) << e;
    // Only 231..239 change what is seen: 240..250 already hold their own blue.
    for (int e = 240; e <= 250; ++e) EXPECT_EQ(texture(240 + e % 16), texture(e));
}

TEST_F(PaletteEffects, FadeStopsAtEntryZero) {
    step(1400, 1441);  // t = 1440 writes entry 240: nothing of the texture bands yet
    EXPECT_EQ(dac(239), texture(239));
    step(1441, 1442);
    EXPECT_EQ(dac(239), texture(255));
    mark(0, 256);
    step(1681, 1700);  // the fade is over, and so is the ramp
    for (int e = 0; e < 256; ++e) ASSERT_EQ(dac(e), (Rgb{1, 1, 1})) << e;
}

TEST_F(PaletteEffects, BackgroundRampLevels) {
    struct Case {
        int P, C;
        Rgb entry0;
    };
    const Case cases[] = {
        {1600, 1647, {0, 0, 0}},     // not yet: entry 0 untouched (still black)
        {1647, 1648, {0, 0, 0}},     // level 0
        {1648, 1660, {1, 4, 6}},     // level 6
        {1660, 1675, {3, 9, 13}},    // level 13
        {1679, 1680, {4, 12, 16}},   // level 16 at 1680 ...
        {1670, 1681, {4, 12, 16}},   // ... or written by the fade and the ramp in one step
        {1600, 1700, {4, 12, 16}},   // a step that jumps past 1680 from below
    };
    for (const Case& c : cases) {
        platform::write_dac(0, TexturePalette.data(), 256);
        step(c.P, c.C);
        EXPECT_EQ(dac(0), c.entry0) << c.P << ".." << c.C;
    }
    // The Gouraud background is the same colour, so the white transition keeps it.
    EXPECT_EQ((Rgb{GouraudPalette[0], GouraudPalette[1], GouraudPalette[2]}), (Rgb{4, 12, 16}));
}

TEST_F(PaletteEffects, FlashRunsOnceAndRestoresUnderWhiteTop) {
    faded();
    step(1850, 1859);
    EXPECT_FALSE(palette_effects.flash_done);
    EXPECT_TRUE(host.phases.empty());
    step(1859, 1866);  // passes 1860 by several ticks
    EXPECT_TRUE(palette_effects.flash_done);
    host.note_phase();
    EXPECT_EQ(host.phases, (std::vector<std::string>{"faded", "white", "blue ramps, top white"}));
    // The extra take moved the clock on by the ticks that piled up while white.
    EXPECT_GE(SceneClock, 1866 + 4);
    EXPECT_EQ(TickCounter.load(), 0);
    EXPECT_EQ(StepTicks, 7);

    const std::uint64_t writes = m.vga.dac_writes;
    step(1870, 1880);
    step(1880, 1919);
    EXPECT_EQ(m.vga.dac_writes, writes);  // no second flash
}

TEST_F(PaletteEffects, OneStepFlashesThenHandsOver) {
    base::build_tables();
    render3d::precompute_object();
    render3d::reset_span_erase();
    MotionState = Motion{16384, 49152, 16384, 0, 0, 496};  // scene 2 starts about here, drifting away
    MotionRates = Motion{0, 546, 0, 0, 0, 0};
    faded();
    step(1850, 1925);  // passes both 1860 and 1920
    ASSERT_GE(SceneClock, 1920);
    white_transition();
    host.note_phase();
    EXPECT_EQ(host.phases,
              (std::vector<std::string>{"faded", "white", "blue ramps, top white", "white", "gouraud"}));
    // Scene 2's first frames were drawn: the screen holds the object.
    int drawn = 0;
    for (int i = 0; i < 64000; ++i) drawn += m.vga.vram[i] != 0;
    EXPECT_GT(drawn, 100);
    EXPECT_EQ(TickCounter.load(), 0);
}

}  // namespace

namespace {

// Watches scenes 1 and 2 of a whole headless run, one look per displayed picture.
struct ObjectScenesWatcher final : machine::FrameSink {
    int white_runs = 0, white_frames = 0;
    bool was_white = false;
    double first_white = -1, transition_white = -1;
    long scene1_band15_pixels = 0, scene2_bright_pixels = 0;
    int frames_with_object = 0, frames_looked_at = 0;
    bool texture_palette_at_40 = false, gouraud_palette_at_70 = false;

    void frame(const machine::Machine& m, std::uint64_t refresh) override {
        if (m.vga.mode != 0x13) return;
        const double t = static_cast<double>(refresh) / 70.086;
        bool white = true;
        for (std::uint8_t c : m.vga.dac) white = white && c == 63;
        if (white && !was_white) {
            ++white_runs;
            (first_white < 0 ? first_white : transition_white) = t;
        }
        white_frames += white;
        was_white = white;
        if (t > 39.99 && t < 40.01) texture_palette_at_40 = std::equal(m.vga.dac.begin(), m.vga.dac.end(), demo::TexturePalette.begin());
        if (t > 69.99 && t < 70.01) gouraud_palette_at_70 = std::equal(m.vga.dac.begin(), m.vga.dac.end(), demo::GouraudPalette.begin());
        int object = 0;
        for (int i = 0; i < 64000; ++i) {
            const std::uint8_t p = m.vga.vram[i];
            object += p != 0;
            if (t < 63.5) scene1_band15_pixels += p >= 240;
            if (t > 65 && t < 107) scene2_bright_pixels += p >= 128;
        }
        if (t > 20 && t < 60) {
            ++frames_looked_at;
            frames_with_object += object > 200;
        }
    }
};

struct ObjectScenesRun : ::testing::TestWithParam<double> {};

TEST_P(ObjectScenesRun, FlashOnceHandOverAndDrawOnlyTheScenesColours) {
    ObjectScenesWatcher w;
    host::HeadlessOptions o;
    o.frames = &w;
    o.cost_per_frame = host::seconds(GetParam());  // slow machines take several ticks per step
    o.keys = {{host::seconds(108.0), 1}};
    const host::HeadlessResult r = host::run_headless(o);
    ASSERT_TRUE(r.terminated);
    EXPECT_EQ(w.white_runs, 2);  // the flash and the transition, once each
    EXPECT_NEAR(w.first_white, 62.0, 0.3);
    EXPECT_NEAR(w.transition_white, 64.0, 0.4);
    if (GetParam() == 0.0) {
        // About four ticks of white each: 2 x 4/30 s at 70 pictures a second, and a retrace.
        EXPECT_GE(w.white_frames, 2 * 9);
        EXPECT_LE(w.white_frames, 2 * 11);
    } else {
        // The four ticks count from the step's take, so a slow step leaves less of them white.
        EXPECT_GE(w.white_frames, 2);
    }
    EXPECT_TRUE(w.texture_palette_at_40);
    EXPECT_TRUE(w.gouraud_palette_at_70);
    EXPECT_EQ(w.scene1_band15_pixels, 0);
    EXPECT_EQ(w.scene2_bright_pixels, 0);
    EXPECT_GT(w.frames_with_object, w.frames_looked_at * 9 / 10);
}

INSTANTIATE_TEST_SUITE_P(StepCosts, ObjectScenesRun, ::testing::Values(0.0, 0.1));

}  // namespace
