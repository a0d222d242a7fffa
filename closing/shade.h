#pragma once
// How much darker than its texture entry a band's pixel is drawn: a quarter shade more per band, as
// an ordered dither over pixel pairs that alternates from frame to frame. The farthest bands take
// the darkest shade undithered, so that no pixel leaves its 8-entry group of the palette.
#include <cstdint>

namespace closing {

inline constexpr int FIRST_UNDITHERED_BAND = 28;

// Added to the texture entry at an even and at an odd screen column.
struct ShadePair {
    std::uint8_t even, odd;
};

inline ShadePair band_shade(int k, std::uint16_t frame_count, int y) {
    // Dither offsets by band mod 4, frame parity (odd first) and row parity.
    constexpr ShadePair Dither[4][2][2] = {
        {{{0, 0}, {0, 0}}, {{0, 0}, {0, 0}}},
        {{{0, 0}, {0, 1}}, {{1, 0}, {0, 0}}},
        {{{1, 0}, {0, 1}}, {{0, 1}, {1, 0}}},
        {{{1, 1}, {1, 0}}, {{0, 1}, {1, 1}}},
    };
    if (k >= FIRST_UNDITHERED_BAND) return {7, 7};
    const ShadePair d = Dither[k & 3][(frame_count & 1) ? 0 : 1][y & 1];
    const auto add = static_cast<std::uint8_t>(k >> 2);
    return {static_cast<std::uint8_t>(add + d.even), static_cast<std::uint8_t>(add + d.odd)};
}

}  // namespace closing
