#pragma once
// Where the eight instruments lie in the SampleBank and how each voice is set up.
#include <cstdint>

namespace sound {

struct Instrument {
    std::uint32_t first;       // first byte in the bank (and in SoundRam)
    std::uint32_t last;        // last byte: the end address
    std::uint32_t loop_start;  // equal to `first` for a one-shot
    bool looped;
};

// The eight instruments, one after another, covering the bank exactly.
inline constexpr Instrument INSTRUMENTS[8] = {
    {0, 1'399, 0, false},
    {1'400, 7'433, 1'400, false},
    {7'434, 13'091, 7'434, false},
    {13'092, 15'788, 13'092, false},
    {15'789, 25'742, 15'789, false},
    {25'743, 32'742, 30'743, true},
    {32'743, 39'246, 32'743, false},
    {39'247, 42'783, 40'923, true},
};

inline constexpr std::uint16_t VOLUME_FULL = 0xEFF0;
inline constexpr std::uint16_t VOLUME_HALF = 0xDFF0;
inline constexpr std::uint8_t PAN_LEFT = 0;
inline constexpr std::uint8_t PAN_RIGHT = 15;

// Pans, volumes, start frequencies and loop points of the 14 voices; leaves every voice stopped.
void instrument_setup();

}  // namespace sound
