#pragma once
// The closing animation: the RunImage's bands drawn front to back into the spans that the nearer
// bands leave open, each band one row of the scrolling TunnelTexture, shaded darker with depth,
// and in the second and third cycles shifted along a bending path.
#include <array>
#include <cstdint>

#include "closing/closing.h"
#include "closing/run_image.h"

namespace closing {

inline constexpr int TUNNEL_ROWS = 200;
inline constexpr int TEXTURE_COLUMNS = 64;
inline constexpr std::uint16_t CYCLE_ROWS = 936;  // scroll_row runs 0, 2, ... 934
inline constexpr std::uint16_t CYCLE_COUNT = 3;
inline constexpr std::uint16_t TICKS_PER_FRAME = 2;

// Columns [start, end) of a screen row that the bands drawn so far have left open; start 0: closed.
struct OpenSpan {
    std::int16_t start;
    std::int16_t end;
};

// The bend of the path: how far the tunnel's axis has swung after |phase| steps.
inline constexpr std::array<std::int16_t, 33> BendTable = {
    0,   1,   5,   11,  20,  31,  45,  62,  81,  103, 128,  156,  187,  221,  258,  298, 343,
    392, 444, 500, 562, 628, 702, 781, 868, 962, 1068, 1187, 1321, 1479, 1670, 1927, 2184};

// What one frame did, band by band: kept for inspection, never read by the drawing.
struct FrameRecord {
    std::uint8_t ended_at;  // the band before which the frame stopped; 32 when all were examined
    std::array<std::int16_t, BAND_COUNT> bend_x;
    std::array<std::int16_t, BAND_COUNT> bend_y;
    std::array<std::uint8_t, BAND_COUNT> rows_passed;  // rows above covered_top, skipped
    std::array<std::uint8_t, BAND_COUNT> rows_drawn;
};

struct TunnelState {
    std::array<OpenSpan, TUNNEL_ROWS> open_spans;
    std::uint16_t frame_count;
    std::uint16_t n;  // phase base, +1 per frame, never reset between cycles
    std::uint16_t scroll_row;
    std::uint16_t cycle;
    // Rows above covered_top and from covered_bottom on are closed for the rest of the frame.
    std::int16_t covered_top;
    std::int16_t covered_bottom;
    // The wall's picture, 64 columns a row: the stored TunnelTexture unless a test lends its own.
    const std::uint8_t* texture;
    FrameRecord last_frame;
};

extern TunnelState tunnel;

void reset_tunnel();
// Colour 0 over every span the previous frame left open: the far end of its tunnel.
void erase_open_spans();
void render_tunnel_frame();
// The scene's first frame starts from here: no spans open, phase and scroll at 0.
void start_closing_scene();
// What follows a frame's wait for its two ticks: count it, draw it, move the wall on by two rows.
// False once the third cycle's last frame is drawn.
bool finish_frame();

}  // namespace closing
