#pragma once
// Scene 3: the generated landscape and the flight over it.

namespace landscape {

void reset_landscape();
void generate_landscape();
void run_flyover_scene();

}  // namespace landscape
