#pragma once
// The song, played from the timer interrupt, which is also the show's tick clock.
#include <cstdint>

namespace sound {

// The sequencer's counters; written only by timer_interrupt.
struct SequencerState {
    std::uint16_t tick_divider = 0;   // 0..3: interrupts towards the next TickCounter increment
    std::uint16_t step_tick = 0;      // 0..14: interrupts within the current step
    std::uint16_t song_step = 0;      // 0..63
    std::uint16_t song_pattern = 0;   // 0..7
    std::uint16_t morph_divider = 0;  // 0..3: interrupts towards the next MorphClock increment
};
extern SequencerState sequencer;

inline constexpr std::uint16_t INTERRUPTS_PER_TICK = 4;  // of base::TickCounter
inline constexpr std::uint16_t INTERRUPTS_PER_STEP = 15;
inline constexpr std::uint16_t STEPS_PER_PATTERN = 64;
inline constexpr std::uint16_t PATTERNS = 8;

void reset_sequencer();
void timer_interrupt();

}  // namespace sound
