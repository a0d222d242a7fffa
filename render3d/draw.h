#pragma once
// The object's three face groups in the order the viewing angle asks for.

namespace render3d {

void draw_object_textured();
void draw_object_gouraud();

}  // namespace render3d
