/*
 * Moves the object by adding a rate per tick to each of six 16-bit fields, while timed events
 * change the rates and pin fields to exact values. Arithmetic wraps at 65536, so negative values
 * are stored as large words and angles simply run round.
 */
#include "demo/timeline.h"

#include <array>

#include "base/word.h"

namespace demo {

namespace {

using base::word;

base::Motion& S = MotionState;
base::Motion& R = MotionRates;

// Pinning a field removes rounding drift or sets a new pose. pos_x arrives exactly, as -2900 + 725
// * 4 = 0, but 900 steps of 1092 leave angle_a at 16144, 240 short of 16384.
const std::array<base::TimelineEvent, 6> scene1_events = {{
    {725, [] { R.pos_x = 0; S.pos_x = 0; }},
    {900, [] { R.angle_a = 0; S.angle_a = 16384; R.angle_c = 0; S.angle_c = 16384; }},
    {960, [] { R.pos_z = 4; }},
    {1020, [] { R.pos_z = 0; S.pos_z = 496; }},
    {1140, [] { R.angle_c = 273; }},
    {1260, [] { R.angle_c = 0; S.angle_c = 16384; }},
}};

// Rates carry over from scene 1: angle_b goes on at 546 a tick until tick 60.
const std::array<base::TimelineEvent, 9> scene2_events = {{
    {60, [] { R.angle_b = 136; S.angle_b = 49152; }},
    {120, [] { R.angle_b = 0; S.angle_b = 57344; }},
    {240, [] { R.angle_c = word(-68); }},
    {300, [] { R.angle_c = 0; R.angle_b = word(-273); }},
    {420, [] { R.angle_c = 90; R.angle_b = word(-34); }},
    {480, [] { R.angle_c = 0; R.angle_b = 0; }},
    {610, [] { R.angle_b = 273; R.angle_c = word(-20); }},
    {700, [] { R.angle_b = 34; R.angle_c = 10; }},
    {760, [] { R.angle_c = 0; }},
}};

}  // namespace

const std::span<const base::TimelineEvent> Scene1Events{scene1_events};
const std::span<const base::TimelineEvent> Scene2Events{scene2_events};

void reset_timeline() {
    MotionState = base::Motion{16384, 16384, 0, word(-2900), 0, 4096};
    MotionRates = base::Motion{1092, 546, 273, 4, 0, word(-4)};
    base::SceneClock = 0;
    base::StepTicks = 0;
}

void advance_motion(std::uint16_t n) {
    auto step = [n](std::uint16_t& field, std::uint16_t rate) {
        // The unsigned 32-bit product avoids int overflow, and the cast keeps the low word: 4096 +
        // 65532 * 3 wraps to 4084, which is 4096 - 12. Splitting n over several calls gives the
        // same result.
        field = static_cast<std::uint16_t>(field + static_cast<std::uint32_t>(rate) * n);
    };
    step(S.angle_a, R.angle_a);
    step(S.angle_b, R.angle_b);
    step(S.angle_c, R.angle_c);
    step(S.pos_x, R.pos_x);
    step(S.pos_y, R.pos_y);
    step(S.pos_z, R.pos_z);
}

// Clock and motion move by the same take, so they stay in step. No event is skipped in the flash:
// scene 1's last is at 1260, the flash at 1860 or later.
void extra_take() {
    const std::uint16_t n = base::take_ticks();
    base::SceneClock = static_cast<std::uint16_t>(base::SceneClock + n);
    advance_motion(n);
}

}  // namespace demo
