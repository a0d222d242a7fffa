#pragma once
// The two triangle fillers of the object scenes, and the per-row extents they record.
#include <array>
#include <cstdint>

namespace render3d {

inline constexpr std::uint16_t EXTENT_EMPTY_FIRST = 65535;

// Screen offsets of the leftmost pixel written on a row and one past the rightmost; an entry
// that nothing was written into holds (65535, 0), so recording is a min and a max.
struct ExtentEntry {
    std::uint16_t first = EXTENT_EMPTY_FIRST;
    std::uint16_t last = 0;
    bool empty() const { return first == EXTENT_EMPTY_FIRST; }
};

inline constexpr int EXTENT_ROWS = 200;
using ScanlineExtents = std::array<ExtentEntry, EXTENT_ROWS>;

// What one frame covered: the groups drawn unclipped, and the groups clipped against them.
struct ExtentPage {
    ScanlineExtents first_layer;
    ScanlineExtents second_layer;
};

struct GouraudCorner {
    std::int16_t x, y;
    std::uint8_t shade;
};

struct TexturedCorner {
    std::int16_t x, y;
    std::uint16_t u, v;  // Texture column and row; the walk keeps the low 8 bits
};

using GouraudTriangle = std::array<GouraudCorner, 3>;
using TexturedTriangle = std::array<TexturedCorner, 3>;

// Fill a clockwise triangle into the Screen, recording every drawn span into `record`; with
// clip_enabled, spans are first cut against `clip` so that they stay off what it covers.
// Counter-clockwise, flat and degenerate triangles draw and record nothing.
void fill_gouraud_triangle(const GouraudTriangle& corners, ScanlineExtents& record, const ScanlineExtents& clip,
                           bool clip_enabled);
void fill_textured_triangle(const TexturedTriangle& corners, ScanlineExtents& record, const ScanlineExtents& clip,
                            bool clip_enabled);

}  // namespace render3d
