#pragma once
// The voxel renderer: one frame of the landscape seen from the Camera, drawn front to back as
// two-pixel-wide columns straight into the Screen.
#include <array>
#include <cstdint>

namespace landscape {

struct Camera {
    std::uint16_t cam_x = 128 << 8;  // 8.8 map cells; the high byte is the map coordinate
    std::uint16_t cam_y = 0;
    std::uint16_t heading = 0;       // 65536 per turn
    std::uint16_t altitude = 24576;  // eye height in 1/64 of a height level
    std::int16_t bank = 160;         // 0..323, 160 is level flight
    std::int16_t horizon_row = 100;
    // sin_cos of the heading of the last frame drawn; the flight moves along them.
    std::int16_t heading_sin = 0;
    std::int16_t heading_cos = 0;
};

inline constexpr int COLUMN_PAIRS = 160;
inline constexpr int DEPTH_ENTRIES = 64;
inline constexpr int FIRST_SLICE = 8;
inline constexpr std::int16_t BANK_LEVEL = 160;
inline constexpr std::int16_t BANK_MAX = 323;

struct RenderState {
    Camera camera;
    // Highest row drawn in each column pair in this frame (200: none), and in the frame before.
    std::array<std::int16_t, COLUMN_PAIRS> column_top;
    std::array<std::int16_t, COLUMN_PAIRS> previous_column_top;
    // Screen-row offset of the eye height at each depth slice, rebuilt every frame.
    std::array<std::uint16_t, DEPTH_ENTRIES> depth_rows;
};

extern RenderState render_state;
inline Camera& camera() { return render_state.camera; }

void reset_render();
void render_landscape();

}  // namespace landscape
