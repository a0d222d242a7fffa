#include "render3d/draw.h"

namespace render3d {

void draw_object_textured() {}
void draw_object_gouraud() {}

}  // namespace render3d
