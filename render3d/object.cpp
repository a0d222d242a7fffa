#include "render3d/object.h"

#include "render3d/storage.h"

namespace render3d {

ObjectData object;

MorphFrame* morph_frames() { return reinterpret_cast<MorphFrame*>(scene_blocks.morph_frames); }

void precompute_object() {}

}  // namespace render3d
