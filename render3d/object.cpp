#include "render3d/object.h"

namespace render3d {

void precompute_object() {}

}  // namespace render3d
