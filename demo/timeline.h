#pragma once
// The show's time base: ticks taken from the timer interrupt, each scene's clock, the firing of
// timeline events at their exact ticks, and the object's motion between them.
#include <cstdint>
#include <span>

#include "demo/clock.h"
#include "platform/pc.h"

namespace demo {

// Six 16-bit words read as signed; sums and products wrap modulo 65536.
struct Motion {
    std::uint16_t angle_a = 0;
    std::uint16_t angle_b = 0;
    std::uint16_t angle_c = 0;
    std::uint16_t pos_x = 0;
    std::uint16_t pos_y = 0;
    std::uint16_t pos_z = 0;
};

inline Motion MotionState;
inline Motion MotionRates;
inline std::uint16_t SceneClock = 0;
inline std::uint16_t StepTicks = 0;

inline std::int16_t as_signed(std::uint16_t v) { return static_cast<std::int16_t>(v); }
inline std::uint16_t word(int v) { return static_cast<std::uint16_t>(v); }

struct TimelineEvent {
    std::uint16_t tick;
    void (*action)();
};

// SceneClock before (P) and after (C) the step's take, and how far the step has advanced (p).
struct Step {
    std::uint16_t P;
    std::uint16_t C;
    std::uint16_t p;
    std::uint16_t rest() const { return static_cast<std::uint16_t>(C - p); }
};

void reset_timeline();
void advance_motion(std::uint16_t n);

// TickCounter's value, reset to 0 in the same indivisible step.
std::uint16_t take_ticks();

// The takes of the white flash and the white transition: no events, StepTicks unchanged.
void extra_take();

// Fires the events whose tick the clock passes from P to C, advancing to each one first.
template <class Advance>
std::uint16_t fire_events(std::span<const TimelineEvent> events, std::uint16_t P, std::uint16_t C,
                          bool first_step, Advance&& advance) {
    std::uint16_t p = P;
    for (const TimelineEvent& e : events) {
        if (C <= e.tick) break;
        if (P > e.tick && !(first_step && e.tick == 0)) continue;
        if (e.tick > p) {
            advance(static_cast<std::uint16_t>(e.tick - p));
            p = e.tick;
        }
        e.action();
    }
    return p;
}

// The start of every step of scenes 1 to 3: wait for ticks, take them, move the clock, fire.
template <class Advance>
Step start_step(std::span<const TimelineEvent> events, bool first_step, Advance&& advance) {
    while (TickCounter.load(std::memory_order_relaxed) == 0) platform::halt();
    const std::uint16_t n = take_ticks();
    StepTicks = n;
    const std::uint16_t P = SceneClock;
    SceneClock = static_cast<std::uint16_t>(P + n);
    const std::uint16_t C = SceneClock;
    const std::uint16_t p = fire_events(events, P, C, first_step, advance);
    return Step{P, C, p};
}

inline void advance_by_motion(std::uint16_t n) { advance_motion(n); }

extern const std::span<const TimelineEvent> Scene1Events;
extern const std::span<const TimelineEvent> Scene2Events;

inline constexpr std::uint16_t SCENE1_LENGTH = 1920;
inline constexpr std::uint16_t SCENE2_LENGTH = 1320;
inline constexpr std::uint16_t SCENE3_LENGTH = 750;

}  // namespace demo
