#include "render3d/transform.h"

namespace render3d {

void transform_textured() {}
void transform_gouraud() {}

}  // namespace render3d
