#include "landscape/render.h"

#include "landscape/maps.h"
#include "platform/pc.h"
#include "render3d/math.h"

namespace landscape {

RenderState render_state;

namespace {

constexpr int HALF_PAIRS = COLUMN_PAIRS / 2;
constexpr std::int16_t NO_TOP = platform::SCREEN_HEIGHT;

// The high word of a 32-bit signed product: floor(p / 65536).
inline std::int16_t high_word(std::int32_t p) { return static_cast<std::int16_t>(p >> 16); }

// Clears each column pair from where the frame before last reached up to where the last frame
// did; the band the last frame left above its own landscape waits for the next frame.
void erase_sky(std::uint8_t* screen) {
    RenderState& r = render_state;
    for (int c = 0; c < COLUMN_PAIRS; ++c) {
        const std::int16_t old = r.previous_column_top[c];
        const std::int16_t last = r.column_top[c];
        r.previous_column_top[c] = last;
        for (int row = old; row < last; ++row) {
            std::uint8_t* p = screen + row * platform::SCREEN_WIDTH + 2 * c;
            p[0] = 0;
            p[1] = 0;
        }
    }
}

// One sample at depth slice d into column pair p: a run from its row down to the pair's top.
inline void draw_sample(std::uint8_t* screen, int p, unsigned d, std::uint16_t sx, std::uint16_t sy,
                        std::int16_t tilt, const std::uint8_t* heights, const std::uint8_t* colours) {
    RenderState& r = render_state;
    const unsigned cell = (sy & 0xFF00u) | (sx >> 8);
    const std::uint32_t ground =
        (static_cast<std::uint32_t>(heights[cell]) * 64u * render3d::ReciprocalTable[d]) >> 16;
    const std::uint16_t word =
        static_cast<std::uint16_t>(r.depth_rows[d] - ground + static_cast<std::uint16_t>(r.camera.horizon_row) +
                                   static_cast<std::uint16_t>(tilt));
    std::int16_t row = static_cast<std::int16_t>(word);
    if (row < 0) row = 0;
    const std::int16_t top = r.column_top[p];
    if (row >= top) return;
    r.column_top[p] = row;
    // Both pixels in one word; the colour falls by one per row and borrows across the bytes
    // once it passes 0.
    std::uint16_t fill = static_cast<std::uint16_t>(colours[cell] * 257u);
    std::uint8_t* px = screen + row * platform::SCREEN_WIDTH + 2 * p;
    for (int y = row; y < top; ++y) {
        px[0] = static_cast<std::uint8_t>(fill & 0xFFu);
        px[1] = static_cast<std::uint8_t>(fill >> 8);
        fill = static_cast<std::uint16_t>(fill - 257u);
        px += platform::SCREEN_WIDTH;
    }
}

}  // namespace

void reset_render() {
    render_state.camera = Camera{};
    render_state.column_top.fill(NO_TOP);
    render_state.previous_column_top.fill(0);
    render_state.depth_rows.fill(0);
}

void render_landscape() {
    RenderState& r = render_state;
    Camera& cam = r.camera;
    std::uint8_t* screen = platform::screen();
    const std::uint8_t* heights = HeightMap();
    const std::uint8_t* colours = ColourMap();

    erase_sky(screen);
    r.column_top.fill(NO_TOP);
    for (unsigned d = 0; d < DEPTH_ENTRIES; ++d)
        r.depth_rows[d] =
            static_cast<std::uint16_t>((static_cast<std::uint32_t>(render3d::ReciprocalTable[d]) * cam.altitude) >> 16);
    const render3d::SinCos sc = render3d::sin_cos(cam.heading);
    cam.heading_sin = sc.sin;
    cam.heading_cos = sc.cos;

    // The banked horizon: one row of the product table, zero everywhere at level flight.
    const std::int16_t* tilt =
        &render3d::ProductTable[static_cast<unsigned>(cam.bank >> 2) * render3d::PRODUCT_COLUMNS + HALF_PAIRS];

    std::uint16_t fx = cam.cam_x, fy = cam.cam_y;
    const std::uint16_t step_x = static_cast<std::uint16_t>(cam.heading_sin >> 7);
    const std::uint16_t step_y = static_cast<std::uint16_t>(cam.heading_cos >> 7);
    for (unsigned d = FIRST_SLICE; d < DEPTH_ENTRIES; ++d) {
        const std::int32_t width = static_cast<std::int32_t>(4 * d);
        const std::uint16_t lx = static_cast<std::uint16_t>(high_word(cam.heading_cos * width));
        const std::uint16_t ly = static_cast<std::uint16_t>(high_word(-cam.heading_sin * width));
        std::uint16_t sx = fx, sy = fy;
        for (int j = 0; j < HALF_PAIRS; ++j) {
            draw_sample(screen, HALF_PAIRS + j, d, sx, sy, tilt[j], heights, colours);
            sx = static_cast<std::uint16_t>(sx + lx);
            sy = static_cast<std::uint16_t>(sy + ly);
        }
        sx = fx;
        sy = fy;
        for (int j = -1; j >= -HALF_PAIRS; --j) {
            sx = static_cast<std::uint16_t>(sx - lx);
            sy = static_cast<std::uint16_t>(sy - ly);
            draw_sample(screen, HALF_PAIRS + j, d, sx, sy, tilt[j], heights, colours);
        }
        fx = static_cast<std::uint16_t>(fx + step_x);
        fy = static_cast<std::uint16_t>(fy + step_y);
    }
}

}  // namespace landscape
