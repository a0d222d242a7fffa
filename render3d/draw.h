#pragma once
// One frame of the object: its three face groups in the order that the turn angle asks for,
// the back layer clipped against the front one, then the erase of the previous frame.
#include <array>
#include <cstdint>

#include "render3d/raster.h"

namespace render3d {

// Faces first..end-1, in order, from the projected vertices; the textured one lays the corner
// texture pattern, counted from 1 at `first`, into each face's brightness tile.
void draw_faces_textured(int first, int end, ScanlineExtents& record, const ScanlineExtents& clip, bool clip_enabled);
void draw_faces_gouraud(int first, int end, ScanlineExtents& record, const ScanlineExtents& clip, bool clip_enabled);

// The (u, v) of the three corners of the n-th face of a range, before the tile origin.
std::array<std::array<std::uint16_t, 2>, 3> corner_pattern(int n);

// One call of a frame's face drawing: a group's range, and whether it belongs to the back layer
// (recorded into second_layer, clipped against first_layer) or the front one (recorded into
// first_layer, unclipped).
struct GroupCall {
    int first, end;
    bool back_layer;
};
// The three calls in order for a turn angle.
std::array<GroupCall, 3> group_order(std::uint16_t angle_b);

// The group order follows the turn angle angle_b.
void draw_object_textured(std::uint16_t angle_b);
void draw_object_gouraud(std::uint16_t angle_b);

}  // namespace render3d
