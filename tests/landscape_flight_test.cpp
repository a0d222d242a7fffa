// Scene 3's flight: the script one tick a step, bank and speed at their limits.
#include <gtest/gtest.h>

#include <map>

#include "demo/timeline.h"
#include "landscape/landscape.h"
#include "machine/machine.h"
#include "platform/pc.h"

namespace {

using namespace landscape;
using namespace base;

struct Snapshot {
    std::int16_t speed;
    std::int16_t bank;
    std::uint16_t altitude;
    std::uint16_t heading;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot() {
    const Camera& c = camera();
    return {flight.flight_speed, c.bank, c.altitude, c.heading};
}

// The script with one flight step per tick; the state at each tick just before its events fire.
std::map<std::uint16_t, Snapshot> fly_script_one_tick_at_a_time() {
    reset_landscape();
    std::map<std::uint16_t, Snapshot> at;
    for (std::uint16_t t = 0; t < demo::SCENE3_LENGTH; ++t) {
        at[t] = snapshot();
        const std::uint16_t p = base::fire_events(FlightEvents, t, static_cast<std::uint16_t>(t + 1), t == 0, fly);
        fly(static_cast<std::uint16_t>(t + 1 - p));
    }
    return at;
}

TEST(LandscapeFlight, ScriptOneTickPerStep) {
    const auto at = fly_script_one_tick_at_a_time();
    struct Row { std::uint16_t tick; Snapshot s; };
    const Row table[] = {
        {32, {512, 160, 16384, 0}},       {70, {512, 178, 16384, 65284}},
        {197, {512, 160, 8192, 1536}},    {325, {272, 205, 10752, 63232}},
        {522, {1024, 152, 14592, 61560}}, {680, {1024, 110, 14592, 57636}},
    };
    for (const Row& r : table) {
        const Snapshot& s = at.at(r.tick);
        EXPECT_EQ(s.speed, r.s.speed) << r.tick;
        EXPECT_EQ(s.bank, r.s.bank) << r.tick;
        EXPECT_EQ(s.altitude, r.s.altitude) << r.tick;
        EXPECT_EQ(s.heading, r.s.heading) << r.tick;
    }
    // The altitude stays within the script's range, and the speed on its grid of 16.
    for (const auto& [tick, s] : at) {
        EXPECT_GE(s.altitude, 8192) << tick;
        EXPECT_LE(s.altitude, 32512) << tick;
        EXPECT_EQ(s.speed % 16, 0) << tick;
    }
    // The scene ends with bank_left and climb still held.
    EXPECT_TRUE(flight.keys.bank_left);
    EXPECT_TRUE(flight.keys.climb);
    EXPECT_FALSE(flight.keys.speed_up || flight.keys.slow_down || flight.keys.bank_right || flight.keys.descend);
}

TEST(LandscapeFlight, HeldBankSettlesAtTheLimit) {
    reset_landscape();
    flight.keys.bank_left = PRESSED;
    for (int i = 1; i <= 54; ++i) {
        flight_step();
        ASSERT_EQ(camera().bank, 160 + 3 * i) << i;  // 4 up, 1 back
    }
    for (int i = 0; i < 5; ++i) {
        flight_step();
        EXPECT_EQ(camera().bank, 322);  // 323 after the key, 322 after righting
    }
    flight.keys.bank_left = RELEASED;
    flight.keys.bank_right = PRESSED;
    for (int i = 0; i < 200; ++i) flight_step();
    EXPECT_EQ(camera().bank, 1);  // 0 after the key, 1 after righting
}

TEST(LandscapeFlight, SpeedStopsExactlyAtItsLimits) {
    struct Case { std::int16_t start; bool up; std::int16_t after; };
    for (const Case& c : {Case{1024, true, 1024}, Case{1008, true, 1024}, Case{-1024, false, -1024},
                          Case{-1008, false, -1024}, Case{0, false, -16}}) {
        reset_landscape();
        flight.flight_speed = c.start;
        (c.up ? flight.keys.speed_up : flight.keys.slow_down) = PRESSED;
        flight_step();
        EXPECT_EQ(flight.flight_speed, c.after) << c.start;
    }
}

// All steps between two frames move along the direction of the last frame drawn.
TEST(LandscapeFlight, StepsOfOneFrameShareTheSineAndCosine) {
    reset_landscape();
    Camera& c = camera();
    c.heading_sin = 23170;   // 45 degrees
    c.heading_cos = -23170;
    c.bank = 200;            // turning all the while
    flight.flight_speed = 1000;
    fly(3);
    const int dx = (23170 * 1000) >> 16;     // 353
    const int dy = (-23170 * 1000) >> 16;    // -354, the floor
    EXPECT_EQ(c.cam_x, static_cast<std::uint16_t>(128 * 256 + 3 * dx));
    EXPECT_EQ(c.cam_y, static_cast<std::uint16_t>(3 * dy));
    EXPECT_NE(c.heading, 0);
    // Heading after three steps at banks 199, 198, 197.
    EXPECT_EQ(c.heading, static_cast<std::uint16_t>(4 * (-39 - 38 - 37)));
}

// The scene's first step fires the events of tick 0 before any flight step, whatever the clock
// carried over from scene 2; its steps do not move the Camera before a frame has been drawn.
TEST(LandscapeFlight, FirstStepFiresTickZeroFirst) {
    machine::Machine pc;
    platform::bind(&pc);
    reset_landscape();
    base::SceneClock = 7;
    base::TickCounter = 5;
    const base::Step step = base::start_step(FlightEvents, true, fly);
    fly(step.rest());
    EXPECT_EQ(base::SceneClock, 12);
    EXPECT_EQ(flight.flight_speed, 5 * 16);
    EXPECT_EQ(camera().altitude, 24576 - 5 * 256);
    EXPECT_EQ(camera().cam_x, 128 * 256);
    EXPECT_EQ(camera().cam_y, 0);
    platform::bind(nullptr);
    base::SceneClock = 0;
}

}  // namespace
