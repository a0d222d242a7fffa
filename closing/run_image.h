#pragma once
// The tunnel's 32 depth bands, drawn once as elliptical annuli of angle sectors and run-length
// coded into the RunImage, which the closing animation reads every frame.
//
// RunImage record of one band, 16-bit words little-endian:
//   first_row (signed), then rows, then the band end word 0x00FF.
//   row: outer_left, inner_left, inner_right, outer_right, runs (sector or 0xFF, length 1..254),
//        row end 0xFF 0xFF.
#include <array>
#include <cstddef>
#include <cstdint>

#include "base/storage.h"
#include "closing/closing.h"

namespace closing {

inline constexpr int BAND_COUNT = 32;
inline constexpr int CANVAS_WIDTH = 320;
inline constexpr int CANVAS_ROWS = 214;
inline constexpr std::uint8_t EMPTY = 0xFF;
inline constexpr int MAX_RUN = 254;

// The RunImage takes over the morph frames' block, which holds the colour map during scene 3 and
// nothing after it.
inline constexpr std::size_t RUN_IMAGE_CAPACITY = sizeof(base::SceneBlocks::morph_frames);

// Band k's depth, inner limit (its innermost circle has radius limit + 1) and outer radius.
inline constexpr std::int32_t band_depth(int k) { return 592 + 80 * k; }
inline constexpr std::int32_t band_limit(int k) { return 409'600 / band_depth(k); }
// How far each band reaches beyond the inner edge of the band in front of it (index 0 unused).
inline constexpr std::array<std::int16_t, BAND_COUNT> band_overlap = {
    0,  0,  20, 19, 31, 24, 39, 43, 42, 39, 43, 43, 51, 56, 55, 56,
    51, 64, 58, 59, 57, 47, 45, 36, 37, 38, 36, 37, 37, 40, 31, 29};
inline constexpr std::int32_t band_outer_radius(int k) {
    return k == 0 ? 800 : band_limit(k - 1) + band_overlap[k];
}

// Canvas rows and centre row: bands 2, 3 and 4 keep 3, 6 and 7 rows beyond the screen's top
// and bottom, so that they still cover the screen when the bend moves them up or down.
struct CanvasShape {
    int rows;
    int centre;
};
inline constexpr CanvasShape canvas_shape(int k) {
    return k == 2 ? CanvasShape{206, 103} : k == 3 ? CanvasShape{212, 106} : k == 4 ? CanvasShape{214, 107}
                                                                             : CanvasShape{200, 100};
}

struct BuilderState {
    // The BandCanvas: 0xFF empty, else the angle sector 0..63.
    alignas(64) std::array<std::uint8_t, CANVAS_WIDTH * CANVAS_ROWS> canvas;
    // Byte offset of each band's record; entry 32 is the end of the last one.
    std::array<std::uint32_t, BAND_COUNT + 1> band_start;
    // (320 * 65536) / depth, turning a bend into pixels at the band's depth; 0 for band 0.
    std::array<std::uint16_t, BAND_COUNT> band_scale;
};

extern BuilderState builder;

// The RunImage, overlaid on the shared scene block.
std::uint8_t* run_image();
inline std::uint32_t run_image_size() { return builder.band_start[BAND_COUNT]; }

void reset_builder();

// One point of band k's circle of radius r at angle a, plotted on the canvas if it falls on it.
void plot_point(int k, std::int32_t r, std::uint16_t a);

inline std::uint16_t read_word(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace closing
