#include "landscape/render.h"

#include <cstring>

#include "base/fixed.h"
#include "base/word.h"
#include "landscape/maps.h"
#include "platform/pc.h"

namespace landscape {

RenderState render_state;

namespace {

constexpr int HALF_PAIRS = COLUMN_PAIRS / 2;
constexpr std::int16_t NO_TOP = platform::SCREEN_HEIGHT;

inline void store_pair(std::uint8_t* p, std::uint16_t w) {
    // Low byte to the left pixel, high byte to the right: one little-endian word store.
    p[0] = static_cast<std::uint8_t>(w & 0xFFu);
    p[1] = static_cast<std::uint8_t>(w >> 8);
}

// Clears each column pair from where the frame before last reached up to where the last frame
// did; the band the last frame left above its own landscape waits for the next frame.
void erase_sky(std::uint8_t* screen) {
    RenderState& r = render_state;
    for (int c = 0; c < COLUMN_PAIRS; ++c) {
        const int old = r.previous_column_top[c];
        const int last = r.column_top[c];
        r.previous_column_top[c] = static_cast<std::int16_t>(last);
        for (int row = old; row < last; ++row) store_pair(screen + row * platform::SCREEN_WIDTH + 2 * c, 0);
        r.column_top[c] = NO_TOP;
    }
}

// The run of one sample that shows above its column pair's top so far: from its row down to that
// top, starting at colour k in both pixels and falling by one per row (257 in the word, so the
// right pixel borrows from the left once it passes 0).
void draw_run(std::uint8_t* screen, int pair, int row, std::uint8_t k) {
    std::int16_t& top = render_state.column_top[pair];
    std::uint16_t fill = static_cast<std::uint16_t>(k * 257u);
    for (int y = row; y < top; ++y) {
        store_pair(screen + y * platform::SCREEN_WIDTH + 2 * pair, fill);
        fill = static_cast<std::uint16_t>(fill - 257u);
    }
    top = static_cast<std::int16_t>(row);
}

}  // namespace

void reset_render() {
    render_state.camera = Camera{};
    render_state.column_top.fill(NO_TOP);
    render_state.previous_column_top.fill(0);
    render_state.depth_rows.fill(0);
}

// Front to back, slice by slice: each slice is a line of 160 samples across the view, one per
// column pair, and a sample draws only where it rises above what the nearer slices drew.
void render_landscape() {
    RenderState& r = render_state;
    Camera& cam = r.camera;
    std::uint8_t* screen = platform::screen();
    const std::uint8_t* heights = HeightMap();
    const std::uint8_t* colours = ColourMap();

    erase_sky(screen);
    for (unsigned d = 0; d < DEPTH_ENTRIES; ++d)
        r.depth_rows[d] =
            static_cast<std::uint16_t>((static_cast<std::uint32_t>(base::ReciprocalTable[d]) * cam.altitude) >> 16);
    const base::SinCos sc = base::sin_cos(cam.heading);
    cam.heading_sin = sc.sin;
    cam.heading_cos = sc.cos;

    // The banked horizon: one row of the product table, zero everywhere at level flight.
    const std::int16_t* tilt = &base::ProductTable[static_cast<unsigned>(cam.bank >> 2) * base::PRODUCT_COLUMNS];

    std::uint16_t fx = cam.cam_x, fy = cam.cam_y;
    for (unsigned d = FIRST_SLICE; d < DEPTH_ENTRIES; ++d) {
        const std::int32_t width = static_cast<std::int32_t>(4 * d);
        const std::int16_t lx = base::high_word(cam.heading_cos * width), ly = base::high_word(-cam.heading_sin * width);
        const std::uint32_t reciprocal = base::ReciprocalTable[d];
        for (int pair = 0; pair < COLUMN_PAIRS; ++pair) {
            const int j = pair - HALF_PAIRS;
            const auto sx = static_cast<std::uint16_t>(fx + j * lx);
            const auto sy = static_cast<std::uint16_t>(fy + j * ly);
            const unsigned cell = map_index(sx >> 8, sy >> 8);
            const std::uint32_t ground = (heights[cell] * 64u * reciprocal) >> 16;
            // A 16-bit sum read as signed; what lies above the Screen starts at row 0.
            std::int16_t row = static_cast<std::int16_t>(
                static_cast<std::uint16_t>(r.depth_rows[d] - ground + cam.horizon_row + tilt[pair]));
            if (row < 0) row = 0;
            if (row < r.column_top[pair]) draw_run(screen, pair, row, colours[cell]);
        }
        fx = static_cast<std::uint16_t>(fx + static_cast<std::uint16_t>(cam.heading_sin >> 7));
        fy = static_cast<std::uint16_t>(fy + static_cast<std::uint16_t>(cam.heading_cos >> 7));
    }
}

}  // namespace landscape
