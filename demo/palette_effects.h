#pragma once
// Every palette change of scene 1 and the white transition into scene 2.
#include "demo/timeline.h"

namespace demo {

struct PaletteEffectsState {
    bool flash_done = false;  // FlashDone: the white flash has run
};

extern PaletteEffectsState palette_effects;

void reset_palette_effects();
// The fade, the colour-0 ramp and the white flash, run after the step's motion advance.
void scene1_palette_effects(const base::Step& step);
// Draws scene 2's first frames under white, loads the GouraudPalette.
void white_transition();

}  // namespace demo
