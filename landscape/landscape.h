#pragma once
// Scene 3: the generated landscape and the flight over it.
#include "landscape/flight.h"
#include "landscape/maps.h"
#include "landscape/render.h"

namespace landscape {

// The landscape's state as the program image holds it at load time.
void reset_landscape();

}  // namespace landscape
