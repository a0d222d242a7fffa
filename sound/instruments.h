#pragma once
// Where the eight instruments lie in the SampleBank and how each voice is set up.

namespace sound {

void instrument_setup();

}  // namespace sound
