#pragma once
// Per-frame transform of the object: rotation, projection and lighting.
#include <array>
#include <cstdint>

#include "render3d/object.h"

namespace render3d {

struct ProjectedVertex {
    std::int16_t sx;
    std::int16_t sy;
    std::uint16_t shade;  // 0..127, scene 2 only
};

extern std::array<ProjectedVertex, VERTEX_COUNT> projected;

void transform_textured();
void transform_gouraud();

}  // namespace render3d
