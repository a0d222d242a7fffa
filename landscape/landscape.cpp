/*
 * Resets the scene by calling the render reset, then flight's.
 */
#include "landscape/landscape.h"

namespace landscape {

void reset_landscape() {
    reset_render();
    reset_flight();
}

}  // namespace landscape
