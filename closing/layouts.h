#pragma once
// Frame layouts. Which pixels a tunnel frame draws, and with which band and angle sector, follows
// from the bend path alone, and the path repeats: one layout serves the straight cycle, 64 the
// first bending cycle (its bends follow bits 3 and 5 of the phase) and 16 the second (bit 3 of the
// phase and of the phase + 4). The first frame of a layout traces it by the rules and notes it as
// pieces of equal colour, each laid with one 16-byte store; every later frame of that layout only
// colours the pieces from its own texture rows and dither, which gives the same pixels.
#include <cstdint>

namespace closing {

inline constexpr int LAYOUT_COUNT = 1 + 64 + 16;

// The layout a frame of this cycle and phase base draws.
int layout_of(std::uint16_t cycle, std::uint16_t n);

// From now on, note each layout the first time it is drawn and replay it after that.
void reuse_layouts();
// Drop what was noted and draw every frame by the rules again, e.g. after the RunImage changed.
void forget_layouts();
// How many layouts are noted so far.
int layouts_noted();

// Draws the frame as render_tunnel_frame does, replaying its layout where one is noted.
void draw_tunnel_frame();

}  // namespace closing
