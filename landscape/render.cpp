#include "landscape/render.h"

#include <cstring>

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

inline void store_pair(std::uint8_t* p, std::uint16_t w) {
    // Low byte to the left pixel, high byte to the right: one little-endian word store.
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(w & 0xFFu), static_cast<std::uint8_t>(w >> 8)};
    std::memcpy(p, bytes, 2);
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
    }
}

inline unsigned cell_of(unsigned sx, unsigned sy) { return (sy & 0xFF00u) | ((sx >> 8) & 0xFFu); }

constexpr int CLOSED = -(1 << 30);  // the pair's top is row 0: nothing farther can show
constexpr std::uint32_t MAX_HEIGHT = 255;

// Each pair's top and its limit: the top less the pair's tilted horizon row, so that a sample is
// tested on its eye-height term alone (a row clamped to 0 shows exactly when the unclamped one is
// above a top that is not 0). From slice 8 on, eye term, ground term and tilt are a few thousand
// at most, so a row never leaves the signed 16-bit range and plain int arithmetic gives the same
// rows as 16-bit words.
struct Columns {
    int limit[COLUMN_PAIRS];   // top - (horizon + tilt), or CLOSED
    int top[COLUMN_PAIRS];
    int horizon[COLUMN_PAIRS];  // horizon + tilt
};

// Draws the run of a sample that shows: from its row down to the pair's old top.
inline void draw_run(std::uint8_t* screen, Columns& c, int p, int eye_minus_ground, std::uint8_t colour) {
    int row = eye_minus_ground + c.horizon[p];
    if (row < 0) row = 0;
    const int top = c.top[p];
    c.top[p] = row;
    c.limit[p] = row == 0 ? CLOSED : row - c.horizon[p];
    // The colour falls by one per row and borrows across the bytes once it passes 0.
    std::uint16_t fill = static_cast<std::uint16_t>(colour * 257u);
    std::uint8_t* const column = screen + 2 * p;
    for (int y = row; y < top; ++y) {
        store_pair(column + y * platform::SCREEN_WIDTH, fill);
        fill = static_cast<std::uint16_t>(fill - 257u);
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
    for (unsigned d = 0; d < DEPTH_ENTRIES; ++d)
        r.depth_rows[d] =
            static_cast<std::uint16_t>((static_cast<std::uint32_t>(render3d::ReciprocalTable[d]) * cam.altitude) >> 16);
    const render3d::SinCos sc = render3d::sin_cos(cam.heading);
    cam.heading_sin = sc.sin;
    cam.heading_cos = sc.cos;

    // The banked horizon: one row of the product table, zero everywhere at level flight.
    const std::int16_t* tilt =
        &render3d::ProductTable[static_cast<unsigned>(cam.bank >> 2) * render3d::PRODUCT_COLUMNS + HALF_PAIRS];

    // Kept apart from the Screen so that its stores cannot be taken to change them.
    Columns c;
    for (int p = 0; p < COLUMN_PAIRS; ++p) {
        c.top[p] = NO_TOP;
        c.horizon[p] = tilt[p - HALF_PAIRS] + cam.horizon_row;
        c.limit[p] = NO_TOP - c.horizon[p];
    }

    unsigned fx = cam.cam_x, fy = cam.cam_y;
    const unsigned advance_x = static_cast<std::uint16_t>(cam.heading_sin >> 7);
    const unsigned advance_y = static_cast<std::uint16_t>(cam.heading_cos >> 7);
    for (unsigned d = FIRST_SLICE; d < DEPTH_ENTRIES; ++d) {
        const std::int32_t width = static_cast<std::int32_t>(4 * d);
        const unsigned lx = static_cast<std::uint16_t>(high_word(cam.heading_cos * width));
        const unsigned ly = static_cast<std::uint16_t>(high_word(-cam.heading_sin * width));
        const std::uint32_t scale = std::uint32_t{render3d::ReciprocalTable[d]} * 64u;
        const int eye = r.depth_rows[d];
        // High above the ground, even the highest cell of a near slice stays below every
        // pair's top: such a slice adds nothing and is passed over. Looked for only while the
        // eye is above the highest ground, where it can happen.
        const int highest = eye - static_cast<int>((MAX_HEIGHT * scale) >> 16);
        bool hidden = false;
        if (highest > 0) {
            int widest = CLOSED;
            for (int p = 0; p < COLUMN_PAIRS; ++p) widest = c.limit[p] > widest ? c.limit[p] : widest;
            hidden = highest >= widest;
        }
        if (hidden) {
            fx += advance_x;
            fy += advance_y;
            continue;
        }
        unsigned sx = fx, sy = fy;
        for (int p = HALF_PAIRS; p < COLUMN_PAIRS; ++p) {
            const unsigned cell = cell_of(sx, sy);
            const int x = eye - static_cast<int>((heights[cell] * scale) >> 16);
            if (x < c.limit[p]) draw_run(screen, c, p, x, colours[cell]);
            sx += lx;
            sy += ly;
        }
        sx = fx;
        sy = fy;
        for (int p = HALF_PAIRS - 1; p >= 0; --p) {
            sx -= lx;
            sy -= ly;
            const unsigned cell = cell_of(sx, sy);
            const int x = eye - static_cast<int>((heights[cell] * scale) >> 16);
            if (x < c.limit[p]) draw_run(screen, c, p, x, colours[cell]);
        }
        fx += advance_x;
        fy += advance_y;
    }
    for (int p = 0; p < COLUMN_PAIRS; ++p) r.column_top[p] = static_cast<std::int16_t>(c.top[p]);
}

}  // namespace landscape
