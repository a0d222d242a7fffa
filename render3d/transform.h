#pragma once
// Per-frame transform of the object: rotation, projection and lighting.
#include <array>
#include <cstdint>

#include "base/fixed.h"
#include "base/motion.h"
#include "render3d/object.h"

namespace render3d {

struct ProjectedVertex {
    std::int16_t sx;
    std::int16_t sy;
    std::uint16_t shade;  // 0..127, scene 2 only
};

extern std::array<ProjectedVertex, VERTEX_COUNT> projected;

// Scene 1: the stored shape at pose m, each face's brightness tile from its turned normal.
void transform_textured(const base::Motion& m);
// Scene 2: the morph frame for the morph clock at pose m, lit per vertex. The position first
// drifts along the turn for the ticks of the step.
void transform_gouraud(base::Motion& m, std::uint16_t step_ticks, std::uint16_t morph_clock);

// The frame's three rotations: about x by angle_a, about the viewing axis by the roll angle,
// about y by angle_b.
struct Rotation {
    base::SinCos a, roll, b;
};
struct Rotated {
    std::int16_t x3, y2, z3;
};
Rotated rotate_vector(const Rotation& r, std::int16_t x, std::int16_t y, std::int16_t z);

// angle_c folded into a swing between -0x4000 and +0x4000.
base::Angle roll_angle(base::Angle angle_c);

struct ScreenPoint {
    std::int16_t sx, sy;
};
// Perspective onto the Screen: focal length 256, optical centre (160, 100).
ScreenPoint project(Rotated p, std::uint16_t pos_x, std::uint16_t pos_y, std::uint16_t pos_z);

// floor(min(d, L) * 65536 / max(d, L)) for d >= 0, d != L.
std::uint16_t light_fraction(std::uint16_t d, std::uint16_t L);

// The MorphFrame that MorphClock m (0..59) shows: A -> B -> C -> B -> A.
int morph_frame_for(std::uint16_t m);

}  // namespace render3d
