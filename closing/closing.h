#pragma once
// Scene 4: the tunnel's run image and the closing animation.

namespace closing {

// Everything as the program image holds it at load time.
void reset_closing();
// Codes the tunnel's 32 depth bands into the RunImage (run once, after scene 3).
void build_run_image();

}  // namespace closing
