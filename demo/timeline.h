#pragma once
// The object's motion between timeline events, and the scenes' events and lengths.
#include <cstdint>
#include <span>

#include "base/motion.h"
#include "base/timeline.h"

namespace demo {

inline base::Motion MotionState;
inline base::Motion MotionRates;

void reset_timeline();
void advance_motion(std::uint16_t n);

// The takes of the white flash and the white transition: no events, StepTicks unchanged.
void extra_take();

inline void advance_by_motion(std::uint16_t n) { advance_motion(n); }

extern const std::span<const base::TimelineEvent> Scene1Events;
extern const std::span<const base::TimelineEvent> Scene2Events;

inline constexpr std::uint16_t SCENE1_LENGTH = 1920;
inline constexpr std::uint16_t SCENE2_LENGTH = 1320;
inline constexpr std::uint16_t SCENE3_LENGTH = 750;

}  // namespace demo
