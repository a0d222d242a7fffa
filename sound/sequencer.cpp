#include "sound/sequencer.h"

#include "demo/clock.h"
#include "platform/pc.h"

namespace sound {

namespace {
unsigned tick_divider = 0;
}

void reset_sequencer() { tick_divider = 0; }

// Placeholder: counts ticks only.
void timer_interrupt() {
    platform::acknowledge_interrupt();
    if (++tick_divider == 4) {
        tick_divider = 0;
        demo::TickCounter.fetch_add(1, std::memory_order_relaxed);
        demo::MorphClock.store(static_cast<std::uint16_t>((demo::MorphClock.load() + 1) % 60));
    }
}

}  // namespace sound
