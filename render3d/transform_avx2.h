#pragma once
// The AVX2 form of the object's transform: the same screen points, tiles and shades, eight
// vertices or faces at a time and without a divide instruction. Callers check that the
// processor has AVX2 first (the object's draw path says so).
#include "demo/timeline.h"
#include "render3d/object.h"
#include "render3d/transform.h"

namespace render3d::avx2 {

// The vertices' screen points and the faces' tiles of scene 1's frame.
void transform_textured(const Rotation& r, const demo::Motion& m);
// The vertices' screen points and shades of scene 2's frame, after the drift.
void transform_gouraud(const Rotation& r, const demo::Motion& m, const MorphFrame& frame);

}  // namespace render3d::avx2
