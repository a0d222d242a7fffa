// Scene 3 in the running show: it flies its script and ends, and Escape ends it.
#include <gtest/gtest.h>

#include <map>

#include "demo/palettes.h"
#include "demo/timeline.h"
#include "host/headless.h"
#include "landscape/landscape.h"

namespace {

using namespace landscape;
using namespace base;

// Watches scene 3 from the display's side: at every retrace, the flight state against the clock.
struct FlightProbe final : machine::FrameSink {
    struct Seen {
        std::int16_t speed;
        std::int16_t bank;
        std::uint16_t altitude;
        std::uint16_t heading;
        std::uint16_t cam_x, cam_y;
    };
    std::map<std::uint16_t, Seen> at;  // first sight of each SceneClock value once a frame is drawn
    bool palette_ok = true;
    std::uint16_t carried = 0;  // SceneClock as scene 3 begins, after the generation
    bool entered = false;
    bool drawn = false;
    bool over = false;
    void frame(const machine::Machine& m, std::uint64_t) override {
        // The first frame leaves 200 in every previous top; until then they are 0.
        if (!drawn) drawn = render_state.previous_column_top[0] != 0;
        if (drawn && base::SceneClock >= demo::SCENE3_LENGTH) over = true;  // the closing part has begun
        if (over) return;
        if (!drawn) {
            if (m.vga.dac == demo::LandscapePalette) {
                entered = true;
                carried = base::SceneClock;
            }
            return;
        }
        if (m.vga.dac != demo::LandscapePalette) palette_ok = false;
        const Camera& c = camera();
        at.try_emplace(base::SceneClock,
                       Seen{flight.flight_speed, c.bank, c.altitude, c.heading, c.cam_x, c.cam_y});
    }
};

TEST(LandscapeShow, SceneThreeFliesTheScriptAndEnds) {
    FlightProbe probe;
    host::HeadlessOptions o;
    o.frames = &probe;
    const host::HeadlessResult r = host::run_headless(o);
    ASSERT_TRUE(r.terminated);
    ASSERT_FALSE(probe.at.empty());
    EXPECT_TRUE(probe.palette_ok);
    // Without a slow frame every step takes one tick, so the show meets the script's table.
    const auto& first = probe.at.begin();
    EXPECT_EQ(first->first, 1);
    EXPECT_EQ(first->second.speed, 16);       // tick 0's keys were pressed before the step
    EXPECT_EQ(first->second.altitude, 24320);
    EXPECT_EQ(first->second.cam_x, 128 * 256);  // no frame yet, so no direction to move along
    EXPECT_EQ(first->second.cam_y, 0);
    struct Row { std::uint16_t tick; std::int16_t speed, bank; std::uint16_t altitude, heading; };
    for (const Row& row : {Row{32, 512, 160, 16384, 0}, Row{70, 512, 178, 16384, 65284},
                           Row{197, 512, 160, 8192, 1536}, Row{325, 272, 205, 10752, 63232},
                           Row{522, 1024, 152, 14592, 61560}, Row{680, 1024, 110, 14592, 57636}}) {
        const FlightProbe::Seen& seen = probe.at.at(row.tick);
        EXPECT_EQ(seen.speed, row.speed) << row.tick;
        EXPECT_EQ(seen.bank, row.bank) << row.tick;
        EXPECT_EQ(seen.altitude, row.altitude) << row.tick;
        EXPECT_EQ(seen.heading, row.heading) << row.tick;
    }
    // The last frame is drawn at 749; the step that reaches 750 draws none.
    EXPECT_EQ(probe.at.rbegin()->first, 749);
    EXPECT_TRUE(probe.over);
}

// Slow frames take several ticks per step: the flight state at every step still equals that of
// one flight step per tick, replayed over the same steps.
TEST(LandscapeShow, SlowFramesStepEveryTickOnce) {
    FlightProbe probe;
    host::HeadlessOptions o;
    o.frames = &probe;
    o.cost_per_frame = host::seconds(0.09);
    const host::HeadlessResult r = host::run_headless(o);
    ASSERT_TRUE(r.terminated);
    ASSERT_TRUE(probe.entered);
    ASSERT_GT(probe.at.size(), 100u);
    ASSERT_LT(probe.at.size(), 400u);  // several ticks per step

    reset_landscape();
    std::uint16_t P = probe.carried;
    bool first = true;
    for (const auto& [C, seen] : probe.at) {
        const std::uint16_t p = base::fire_events(FlightEvents, P, C, first, fly);
        first = false;
        fly(static_cast<std::uint16_t>(C - p));
        ASSERT_EQ(flight.flight_speed, seen.speed) << C;
        ASSERT_EQ(camera().bank, seen.bank) << C;
        ASSERT_EQ(camera().altitude, seen.altitude) << C;
        ASSERT_EQ(camera().heading, seen.heading) << C;
        P = C;
    }
    EXPECT_LT(P, 750);
}

// Escape in the middle of the flight ends the show at once, through the one shutdown.
TEST(LandscapeShow, EscapeDuringTheFlightEndsTheShow) {
    host::HeadlessOptions o;
    o.keys = {{host::seconds(120.0), 1}};
    const host::HeadlessResult r = host::run_headless(o);
    ASSERT_TRUE(r.terminated);
    EXPECT_EQ(r.final_mode, 0x03);
    EXPECT_LT(base::SceneClock, demo::SCENE3_LENGTH);  // still in scene 3 when it ended
    EXPECT_GT(base::SceneClock, 300);
    EXPECT_NE(r.console.find("QUILLOR"), std::string::npos);
}

}  // namespace
