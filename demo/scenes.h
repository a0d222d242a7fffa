#pragma once
// The four scene loops: what each step takes from the clock and draws, and the hand-over from
// one scene to the next.

namespace demo {

// Scenes 1 and 2: the textured object, the white transition, the Gouraud-shaded morphing object,
// and the hand-over to the landscape.
void run_object_scenes();
// One frame of scene 2 at the current pose and clocks.
void draw_gouraud_frame();
// Scene 3: takes the ticks, fires the autopilot, flies and draws until the scene is over.
void run_flyover_scene();
// Scene 4: the tunnel flight, three cycles of 468 frames at two ticks a frame.
void run_closing_scene();

}  // namespace demo
