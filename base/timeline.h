#pragma once
// The scenes' time base: ticks taken from the timer interrupt, the scene's clock, and the firing
// of timeline events at their exact ticks.
#include <cstdint>
#include <span>

#include "base/clock.h"
#include "platform/pc.h"

namespace base {

inline std::uint16_t SceneClock = 0;
// The ticks the last step took.
inline std::uint16_t StepTicks = 0;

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

// TickCounter's value, reset to 0 in the same indivisible step.
std::uint16_t take_ticks();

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

}  // namespace base
