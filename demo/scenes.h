#pragma once
// Scenes 1 and 2: the textured object, the white transition, the Gouraud-shaded morphing object,
// and the hand-over to the landscape.

namespace demo {

void run_object_scenes();

}  // namespace demo
