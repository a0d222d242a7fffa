#pragma once
// The flight over the landscape: six virtual keys pressed by a scripted autopilot, one flight
// step per tick.
#include <cstdint>
#include <span>

#include "base/timeline.h"

namespace landscape {

// 0 released, anything else pressed; in this order in memory.
struct VirtualKeys {
    std::uint8_t speed_up = 0;
    std::uint8_t slow_down = 0;
    std::uint8_t bank_right = 0;
    std::uint8_t bank_left = 0;
    std::uint8_t climb = 0;
    std::uint8_t descend = 0;
};

inline constexpr std::uint8_t PRESSED = 255;
inline constexpr std::uint8_t RELEASED = 0;
inline constexpr std::int16_t SPEED_LIMIT = 1024;
inline constexpr std::int16_t SPEED_STEP = 16;

struct FlightState {
    VirtualKeys keys;
    std::int16_t flight_speed = 0;  // about flight_speed / 512 map cells per tick
};

extern FlightState flight;

extern const std::span<const base::TimelineEvent> FlightEvents;

void reset_flight();
// One tick of flight: the keys held, the move along the last frame's heading, the bank righting
// itself and the turn it gives.
void flight_step();
// Runs flight_step n times.
void fly(std::uint16_t n);

}  // namespace landscape
