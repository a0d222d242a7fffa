#pragma once
// Clearing what the previous frame of the object left and the new one does not cover.
#include <array>
#include <cstdint>

#include "render3d/raster.h"

namespace render3d {

// Two pages of extents: the frame being drawn records into pages[draw_page]; the other holds
// what the frame before covered (or nothing).
struct SpanEraseState {
    std::array<ExtentPage, 2> pages;
    std::uint8_t draw_page = 0;
};

extern SpanEraseState span_erase;

// Every table empty, page 0 to draw into: the state at program start.
void reset_span_erase();

// The page the frame being drawn records into.
inline ExtentPage& drawing_page() { return span_erase.pages[span_erase.draw_page]; }

// Sets to 0 what the previous page covers and the current one does not, row by row; empties
// the previous page and makes it the next frame's.
void erase_previous_frame();

}  // namespace render3d
