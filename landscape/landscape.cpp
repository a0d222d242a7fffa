#include "landscape/landscape.h"

#include "platform/pc.h"

namespace landscape {

void reset_landscape() {}
void generate_landscape() {}
// Holds the place of the scene until it exists: the show waits here for Escape.
void run_flyover_scene() {
    for (;;) platform::halt();
}

}  // namespace landscape
