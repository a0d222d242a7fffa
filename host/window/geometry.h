#pragma once
// The window's geometry and icon, worked out without a display: where the picture goes in the
// window, how big a window the screen has room for, and the icon drawn from the title picture.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace host {

// Where the 320x200 picture goes in a drawable area of w x h pixels: the largest 4:3 rectangle,
// centred, black around it; reached through the largest whole multiples of the Screen that fit in
// that rectangle (nearest-neighbour, sharp), from which only the last step is smoothed.
struct PresentPlan {
    int x = 0, y = 0, width = 0, height = 0;  // the 4:3 rectangle
    int step_width = 0, step_height = 0;      // 320 * fx by 200 * fy
};

PresentPlan plan_presentation(int w, int h);

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// What window managers commonly draw around a window: a title bar and thin edges.
inline constexpr int DECORATION_TOP = 40;
inline constexpr int DECORATION_EDGE = 8;

struct WindowFit {
    Rect window;     // the window's inside, in screen coordinates
    int scale = 0;   // 320*scale x 240*scale, or 0 when not even scale 1 fits
    bool shrunk = false;
};

// The window of --scale `wanted` (320*wanted x 240*wanted), or the largest whole scale below it
// whose window and decorations fit in `usable`, centred there; below scale 1, the largest 4:3
// window that fits.
WindowFit fit_window(int wanted, Rect usable);

struct Icon {
    int size = 0;                       // square
    std::vector<std::uint32_t> argb;    // size * size, row by row
};

// The title picture's two words, one above the other, on a transparent square, in the colours
// of `palette` (256 entries of 6-bit red, green and blue).
Icon make_icon(const std::uint8_t* picture, int width, int height, const std::array<std::uint8_t, 768>& palette);

}  // namespace host
