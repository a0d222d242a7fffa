#pragma once
// The song, played from the timer interrupt, which is also the show's tick clock.

namespace sound {

void reset_sequencer();
void timer_interrupt();

}  // namespace sound
