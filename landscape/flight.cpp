/*
 * Flies the camera from key states held in `flight`. The script's handlers only set and clear
 * those keys; flight_step() reads them, changes speed, bank and altitude, moves the camera and
 * then turns it. A key stays pressed from step to step until something releases it, so the spacing
 * of the events sets how far each manoeuvre goes.
 */
#include "landscape/flight.h"

#include <array>

#include "base/word.h"
#include "landscape/render.h"

namespace landscape {

FlightState flight;

namespace {

using base::high_word;

VirtualKeys& keys() { return flight.keys; }

// The autopilot, one action per tick of the script.
void at_0() { keys().speed_up = PRESSED; keys().descend = PRESSED; }
void at_32() { keys().speed_up = RELEASED; keys().descend = RELEASED; }
void at_64() { keys().bank_left = PRESSED; }
void at_70() { keys().bank_left = RELEASED; }
void at_150() { keys().bank_right = PRESSED; }
void at_160() { keys().bank_right = RELEASED; }
void at_165() { keys().descend = PRESSED; }
void at_197() { keys().descend = RELEASED; }
void at_240() { keys().bank_left = PRESSED; keys().climb = PRESSED; }
void at_250() { keys().bank_left = RELEASED; }
void at_260() { keys().climb = RELEASED; }
void at_280() { keys().descend = PRESSED; }
void at_290() { keys().descend = RELEASED; }
void at_310() { keys().bank_left = PRESSED; keys().slow_down = PRESSED; }
void at_325() { keys().speed_up = PRESSED; keys().slow_down = RELEASED; }
void at_335() { keys().bank_left = RELEASED; }
void at_340() { keys().speed_up = RELEASED; }
void at_350() { keys().climb = PRESSED; }
void at_355() { keys().climb = RELEASED; }
void at_410() { keys().descend = PRESSED; keys().bank_right = PRESSED; }
void at_420() { keys().descend = RELEASED; keys().bank_right = RELEASED; }
void at_450() { keys().bank_right = PRESSED; }
void at_470() { keys().climb = PRESSED; keys().bank_right = RELEASED; }
void at_490() { keys().speed_up = PRESSED; keys().climb = RELEASED; }
void at_522() { keys().bank_right = PRESSED; keys().speed_up = RELEASED; }
void at_572() { keys().bank_right = RELEASED; }
// No later entry of the script releases these two keys.
void at_680() { keys().bank_left = PRESSED; keys().climb = PRESSED; }

// In ascending ticks. The count is part of the type: a new entry needs it raised, and a count too
// high would add empty entries at the end.
const std::array<base::TimelineEvent, 27> autopilot = {{
    {0, at_0},     {32, at_32},   {64, at_64},   {70, at_70},   {150, at_150}, {160, at_160},
    {165, at_165}, {197, at_197}, {240, at_240}, {250, at_250}, {260, at_260}, {280, at_280},
    {290, at_290}, {310, at_310}, {325, at_325}, {335, at_335}, {340, at_340}, {350, at_350},
    {355, at_355}, {410, at_410}, {420, at_420}, {450, at_450}, {470, at_470}, {490, at_490},
    {522, at_522}, {572, at_572}, {680, at_680},
}};

constexpr std::uint16_t CLIMB_STEP = 256;
constexpr std::int16_t BANK_STEP = 4;

}  // namespace

const std::span<const base::TimelineEvent> FlightEvents{autopilot};

// Releases the keys and zeroes the speed; the camera is left as it is.
void reset_flight() { flight = FlightState{}; }

void flight_step() {
    Camera& cam = camera();
    const VirtualKeys& k = flight.keys;
    // Testing for equality is enough because SPEED_LIMIT is a multiple of SPEED_STEP: 64 steps
    // from 0 land exactly on 1024. A step that does not divide the limit would jump past it.
    if (k.speed_up && flight.flight_speed != SPEED_LIMIT)
        flight.flight_speed = static_cast<std::int16_t>(flight.flight_speed + SPEED_STEP);
    if (k.slow_down && flight.flight_speed != -SPEED_LIMIT)
        flight.flight_speed = static_cast<std::int16_t>(flight.flight_speed - SPEED_STEP);
    if (k.bank_left) {
        cam.bank = static_cast<std::int16_t>(cam.bank + BANK_STEP);
        if (cam.bank > BANK_MAX) cam.bank = BANK_MAX;
    }
    if (k.bank_right) {
        cam.bank = static_cast<std::int16_t>(cam.bank - BANK_STEP);
        if (cam.bank < 0) cam.bank = 0;
    }
    if (k.climb) cam.altitude = static_cast<std::uint16_t>(cam.altitude + CLIMB_STEP);
    if (k.descend) cam.altitude = static_cast<std::uint16_t>(cam.altitude - CLIMB_STEP);

    // Along the direction of the last frame drawn, however far the heading has turned since.
    cam.cam_x = static_cast<std::uint16_t>(cam.cam_x + static_cast<std::uint16_t>(high_word(
                                                           std::int32_t{cam.heading_sin} * flight.flight_speed)));
    // The high word is the product over 65536: a heading_cos of 16384 at speed 512 moves the
    // camera by 128. A negative result, cast to unsigned, subtracts modulo 65536.
    cam.cam_y = static_cast<std::uint16_t>(cam.cam_y + static_cast<std::uint16_t>(high_word(
                                                           std::int32_t{cam.heading_cos} * flight.flight_speed)));

    // Follows the keys, so a held key moves the bank by 3 a step away from level and by 5 towards
    // it, until it meets a limit or level.
    if (cam.bank > BANK_LEVEL) --cam.bank;
    else if (cam.bank < BANK_LEVEL) ++cam.bank;
    // Takes the bank just eased: 10 above level turns the heading by -40, 10 below by +40, modulo
    // 65536.
    cam.heading = static_cast<std::uint16_t>(cam.heading + static_cast<std::uint16_t>((BANK_LEVEL - cam.bank) * 4));
}

// flight_step() does not update heading_sin or heading_cos, so all n steps move along one
// direction even while the heading turns.
void fly(std::uint16_t n) {
    for (std::uint16_t i = 0; i < n; ++i) flight_step();
}

}  // namespace landscape
