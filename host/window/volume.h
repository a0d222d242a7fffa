#pragma once
// --volume: the loudness of the sound after the card's mixer, on the scale of a desktop's volume
// control (the amplitude goes with the cube of the setting: 50 is 18 dB down).
#include <cstddef>
#include <cstdint>

namespace host {

// The gain of `percent` (0 to 100) in 1/65536ths.
inline std::int32_t volume_gain(int percent) {
    const std::int64_t p = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    return static_cast<std::int32_t>((p * p * p * 65536 + 500'000) / 1'000'000);
}

inline void apply_gain(std::int16_t* samples, std::size_t n, std::int32_t gain) {
    if (gain == 65536) return;
    for (std::size_t i = 0; i < n; ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<std::int32_t>(samples[i]) * gain / 65536);
}

}  // namespace host
