// Scene 4 on its own, from the build to the credits line, on a virtual clock: the timer interrupt
// counts ticks and the scene paces itself on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/clock.h"
#include "closing/closing.h"
#include "closing/tunnel.h"
#include "demo/palettes.h"
#include "demo/scenes.h"
#include "demo/show.h"
#include "machine/machine.h"
#include "platform/pc.h"
#include "sound/sequencer.h"

namespace {

const std::string Credits = "Music, grafx, and code has all been made entirely by one person: QUILLOR\r\n";

// Time passes only in halt(): to the next timer interrupt, or, at the first halt after a frame was
// drawn, by that frame's drawing cost.
struct SceneHost final : machine::HostHooks {
    explicit SceneHost(machine::Machine& m) : m(m) {}
    machine::Machine& m;
    machine::Time cost_per_frame = 0;
    std::uint16_t charged_frames = 0;
    void halt() override {
        if (cost_per_frame && closing::tunnel.frame_count != charged_frames) {
            charged_frames = closing::tunnel.frame_count;
            m.advance_to(m.now.load() + cost_per_frame);
            return;
        }
        m.advance_to(std::max(m.pit.next_irq, m.now.load()));
    }
};

// The palette on display at the first retrace of the scene.
struct FirstPicture final : machine::FrameSink {
    bool seen = false;
    bool closing_palette = false;
    void frame(const machine::Machine& m, std::uint64_t) override {
        if (seen) return;
        seen = true;
        closing_palette = std::equal(m.vga.dac.begin(), m.vga.dac.end(), demo::ClosingPalette.begin());
    }
};

struct SceneRun {
    std::string console;
    machine::Time elapsed = 0;
    std::uint64_t interrupts = 0;
    bool closing_palette_at_once = false;
};

constexpr machine::Time INTERRUPT_PERIOD = 9943;  // timer input ticks between interrupts at 120 Hz

SceneRun run_scene(machine::Time cost_per_frame) {
    machine::Machine m;
    SceneHost host(m);
    host.cost_per_frame = cost_per_frame;
    FirstPicture first;
    SceneRun run;
    m.host = &host;
    m.console = [&run](std::string_view text) { run.console.append(text); };
    platform::bind(&m);
    base::TickCounter.store(0);
    sound::reset_sequencer();
    closing::reset_closing();
    platform::set_video_mode(platform::MODE_13H);
    platform::SavedVector saved;
    platform::install_handler(platform::TIMER_VECTOR, sound::timer_interrupt, saved);
    platform::set_timer_divisor(9943);
    // Ticks that pile up during the build are dropped by the scene.
    for (int i = 0; i < 40; ++i) platform::halt();
    closing::build_run_image();
    m.frame_sink = &first;
    const machine::Time start = m.now.load();
    try {
        demo::run_closing_scene();
        demo::shutdown();
    } catch (const platform::Terminated&) {
    }
    run.elapsed = m.now.load() - start;
    run.interrupts = run.elapsed / INTERRUPT_PERIOD;
    run.closing_palette_at_once = first.seen && first.closing_palette;
    platform::bind(nullptr);
    return run;
}

TEST(ClosingScene, ThreeCyclesOfTwoTickFramesThenTheCreditsLine) {
    const SceneRun run = run_scene(0);
    EXPECT_EQ(run.console, Credits);
    EXPECT_EQ(closing::tunnel.frame_count, 1'404);
    EXPECT_EQ(closing::tunnel.cycle, 3);
    EXPECT_TRUE(run.closing_palette_at_once);
    // 2,808 ticks of four interrupts each: 93.6 s, give or take the tick in progress at the start.
    EXPECT_GE(run.interrupts, 2'808u * 4u - 4u);
    EXPECT_LE(run.interrupts, 2'808u * 4u + 4u);
}

// Frames that take five ticks to draw: the ones after them start at once, none is dropped and no
// tick is lost, so the scene still ends after its 2,808 ticks.
TEST(ClosingScene, SlowFramesAreCaughtUpNotDropped) {
    const SceneRun run = run_scene(5 * 4 * INTERRUPT_PERIOD);
    EXPECT_EQ(run.console, Credits);
    EXPECT_EQ(closing::tunnel.frame_count, 1'404);
    EXPECT_GE(run.interrupts, 2'808u * 4u - 4u);
    EXPECT_LE(run.interrupts, 2'808u * 4u + 5u * 4u);
}

}  // namespace
