/*
 * Draws lines of text as an ARGB image by stamping font bitmaps onto a translucent box, and
 * formats times. The whole box is filled first, so a glyph writes only its lit pixels.
 */
#include "host/window/overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "assets/font.h"

namespace host {

namespace {

constexpr int GLYPH_W = 8, GLYPH_H = 16;
constexpr int MARGIN = 6;  // around the text, inside the box
constexpr std::uint32_t BOX = 0xC0000000u;   // black, three quarters opaque
constexpr std::uint32_t INK = 0xFFFFFFFFu;

}  // namespace

OverlayImage draw_overlay(const std::vector<std::string>& lines) {
    OverlayImage o;
    std::size_t longest = 0;
    for (const std::string& line : lines) longest = std::max(longest, line.size());
    // An empty image, of width 0, is what the window's drawing code skips.
    if (lines.empty()) return o;
    // Two lines, the longer of 10 characters, make 92 x 44 pixels.
    o.width = static_cast<int>(longest) * GLYPH_W + 2 * MARGIN;
    o.height = static_cast<int>(lines.size()) * GLYPH_H + 2 * MARGIN;
    o.argb.assign(static_cast<std::size_t>(o.width) * static_cast<std::size_t>(o.height), BOX);
    for (std::size_t row = 0; row < lines.size(); ++row)
        for (std::size_t column = 0; column < lines[row].size(); ++column) {
            // Unsigned, so that codes above 127 do not index before the font.
            const auto c = static_cast<std::uint8_t>(lines[row][column]);
            for (int y = 0; y < GLYPH_H; ++y) {
                // A glyph is 16 bytes, one a row, the top bit leftmost.
                const std::uint8_t bits = assets::font[static_cast<std::size_t>(GLYPH_H * c + y)];
                const int oy = MARGIN + static_cast<int>(row) * GLYPH_H + y;
                for (int x = 0; x < GLYPH_W; ++x)
                    if (bits & (0x80 >> x))
                        o.argb[static_cast<std::size_t>(oy * o.width + MARGIN + static_cast<int>(column) * GLYPH_W + x)] =
                            INK;
            }
        }
    return o;
}

std::string minutes_seconds(double seconds) {
    // Times below zero show as 0:00; minutes run on past 59, so 3700 seconds is 61:40.
    const long s = std::max(0L, static_cast<long>(std::floor(seconds)));
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

}  // namespace host
