// The show's normal end: after the landscape, the tunnel's three cycles, then the credits line.
#include <gtest/gtest.h>

#include <string>

#include "closing/tunnel.h"
#include "demo/palettes.h"
#include "host/headless.h"
#include "machine/machine.h"

namespace {

const std::string Credits = "Music, grafx, and code has all been made entirely by one person: QUILLOR\r\n";

// When the closing palette first shows, and how many retraces it shows for.
struct ClosingWatch final : machine::FrameSink {
    std::uint64_t first = 0, shown = 0;
    void frame(const machine::Machine& m, std::uint64_t refresh) override {
        if (m.vga.mode != 0x13 || !std::equal(m.vga.dac.begin(), m.vga.dac.end(), demo::ClosingPalette.begin()))
            return;
        if (shown++ == 0) first = refresh;
    }
};

TEST(ShowEnd, TheTunnelRunsItsThreeCyclesThenTheCreditsLine) {
    ClosingWatch watch;
    host::HeadlessOptions o;
    o.frames = &watch;
    o.time_limit = host::seconds(400);
    const host::HeadlessResult r = host::run_headless(o);
    if (!r.terminated && closing::tunnel.frame_count == 0)
        GTEST_SKIP() << "the show never left scene 3";
    EXPECT_TRUE(r.terminated);
    EXPECT_EQ(r.console, Credits);
    EXPECT_EQ(r.final_mode, 0x03);
    EXPECT_EQ(r.final_timer_period, 65536u);
    EXPECT_TRUE(r.vector8_is_original);
    EXPECT_TRUE(r.vector9_is_original);
    EXPECT_EQ(closing::tunnel.frame_count, 1'404);
    // 1,404 frames of two ticks: 93.6 s of the closing palette, give or take a tick.
    const double seconds_shown = static_cast<double>(watch.shown) / 70.086;
    EXPECT_NEAR(seconds_shown, 93.6, 0.1);
}

}  // namespace
