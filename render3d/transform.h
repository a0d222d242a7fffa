#pragma once
// Per-frame transform of the object: rotation, projection and lighting.

namespace render3d {

void transform_textured();
void transform_gouraud();

}  // namespace render3d
