#pragma once
// Scene 4: the tunnel's run image and the closing animation.

namespace closing {

void reset_closing();
void build_run_image();
void run_closing_scene();

}  // namespace closing
