#include "render3d/transform.h"

namespace render3d {

std::array<ProjectedVertex, VERTEX_COUNT> projected;

void transform_textured() {}
void transform_gouraud() {}

}  // namespace render3d
