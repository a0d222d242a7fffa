#include "render3d/math.h"

namespace render3d {

void build_tables() {}

}  // namespace render3d
