#include "demo/palette_effects.h"

namespace demo {

void reset_palette_effects() {}
void scene1_palette_effects(const Step&) {}
void white_transition() {}

}  // namespace demo
