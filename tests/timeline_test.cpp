// The timeline: scene clocks, events at their exact ticks, and the motion between them.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "base/word.h"
#include "demo/timeline.h"
#include "host/headless.h"

namespace {

using namespace demo;
using namespace base;

// Runs one step of the given table from SceneClock = P to P + n.
std::uint16_t step(std::span<const TimelineEvent> events, std::uint16_t n, bool first = false) {
    const std::uint16_t P = SceneClock;
    SceneClock = static_cast<std::uint16_t>(P + n);
    const std::uint16_t p = fire_events(events, P, SceneClock, first, advance_by_motion);
    advance_motion(static_cast<std::uint16_t>(SceneClock - p));
    return p;
}

// Scene 1 as the show runs it: one tick per step, from the timer's start.
TEST(Timeline, OneTickStepsMeetTheEventsExactly) {
    struct Probe final : machine::FrameSink {
        std::map<std::uint16_t, Motion> at;  // MotionState when SceneClock first shows a value
        int scene = 1;
        std::uint16_t last = 0;
        void frame(const machine::Machine&, std::uint64_t) override {
            if (scene == 1 && SceneClock < last) scene = 2;
            last = SceneClock;
            if (scene == 1 && !at.count(SceneClock)) at[SceneClock] = MotionState;
        }
    } probe;
    host::HeadlessOptions o;
    o.frames = &probe;
    o.keys = {{host::seconds(63.0), 1}};
    const host::HeadlessResult r = host::run_headless(o);
    ASSERT_TRUE(r.terminated);
    // Just before the steps that fire 725, 900 and 1020.
    EXPECT_EQ(probe.at.at(725).pos_x, 0);
    EXPECT_EQ(probe.at.at(726).pos_x, 0);
    EXPECT_EQ(probe.at.at(900).angle_a, 16144);
    EXPECT_EQ(probe.at.at(901).angle_a, 16384);
    EXPECT_EQ(probe.at.at(1020).pos_z, 496);
    EXPECT_EQ(probe.at.at(1021).pos_z, 496);
    // After the last event every rate is 0 but that of angle_b.
    EXPECT_EQ(MotionRates.angle_a, 0);
    EXPECT_EQ(MotionRates.angle_b, 546);
    EXPECT_EQ(MotionRates.angle_c, 0);
    EXPECT_EQ(MotionRates.pos_x, 0);
    EXPECT_EQ(MotionRates.pos_z, 0);
    EXPECT_EQ(MotionState.angle_c, 16384);
}

TEST(Timeline, StepEndingOnAnEventTickLeavesItForTheNext) {
    reset_timeline();
    step(Scene1Events, 700);
    step(Scene1Events, 25);  // now exactly 725: not fired
    EXPECT_EQ(MotionRates.pos_x, 4);
    EXPECT_EQ(s16(MotionState.pos_x), 0);
    // The next step fires it after 0 ticks, then moves by all of its own.
    const std::uint16_t p = step(Scene1Events, 5);
    EXPECT_EQ(p, 725);
    EXPECT_EQ(MotionRates.pos_x, 0);
    EXPECT_EQ(s16(MotionState.pos_x), 0);
    EXPECT_EQ(MotionState.angle_a, word(16384 + 1092 * 730));
}

TEST(Timeline, OneStepPassingTwoEventsSplitsTheMotion) {
    reset_timeline();
    step(Scene1Events, 890);
    const Motion before = MotionState;
    step(Scene1Events, 80);  // 890 -> 970 passes 900 and 960
    // angle_a: 10 ticks at 1092, then set to 16384 with rate 0.
    EXPECT_EQ(MotionState.angle_a, 16384);
    EXPECT_EQ(MotionState.angle_b, word(before.angle_b + 546 * 80));
    // pos_z: -4 per tick for 70 ticks up to 960, then +4 for the last 10.
    EXPECT_EQ(MotionState.pos_z, word(s16(before.pos_z) - 4 * 70 + 4 * 10));
    EXPECT_EQ(MotionState.angle_c, 16384);
}

TEST(Timeline, AnglesWrapAndZeroTicksChangeNothing) {
    reset_timeline();
    MotionState.angle_b = 65500;
    advance_motion(1);
    EXPECT_EQ(MotionState.angle_b, word(65500 + 546 - 65536));
    const Motion m = MotionState;
    advance_motion(0);
    EXPECT_EQ(MotionState.angle_b, m.angle_b);
    MotionRates.angle_a = 0xFFFF;
    advance_motion(0xFFFF);  // products keep their low 16 bits
    EXPECT_EQ(MotionState.angle_a, word(m.angle_a + 1));
}

int fired = 0;
std::uint16_t fired_at_motion = 0;
const TimelineEvent tick0[] = {{0, [] { ++fired; fired_at_motion = MotionState.angle_a; }}, {5, [] { ++fired; }}};

TEST(Timeline, TickZeroFiresInTheFirstStepEvenFromACarriedRemainder) {
    reset_timeline();
    fired = 0;
    SceneClock = 12;  // carried over from the scene before
    const std::uint16_t before = MotionState.angle_a;
    const std::uint16_t p = step(tick0, 3, /*first=*/true);
    EXPECT_EQ(fired, 1);  // tick 0 fired before any advance; tick 5 lies below the start
    EXPECT_EQ(fired_at_motion, before);
    EXPECT_EQ(p, 12);
    step(tick0, 3);
    EXPECT_EQ(fired, 1);  // never twice
}

}  // namespace
