#include "demo/palettes.h"

namespace demo {

const Palette TexturePalette{};
const Palette GouraudPalette{};
const Palette LandscapePalette{};
const Palette ClosingPalette{};

}  // namespace demo
