#include "sound/instruments.h"

namespace sound {

void instrument_setup() {}

}  // namespace sound
