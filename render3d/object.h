#pragma once
// The object of scenes 1 and 2 and everything precomputed from it at start-up.

namespace render3d {

void precompute_object();

}  // namespace render3d
