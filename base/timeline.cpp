/*
 * Takes the pending ticks and zeroes their counter with interrupts off.
 */
#include "base/timeline.h"

namespace base {

std::uint16_t take_ticks() {
    platform::InterruptsOff cli;
    return TickCounter.exchange(0, std::memory_order_relaxed);
}

}  // namespace base
