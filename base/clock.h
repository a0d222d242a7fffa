#pragma once
// The two words that the timer interrupt writes and the main flow reads.
#include <atomic>
#include <cstdint>

namespace base {

// Ticks (1/30 s) counted by the timer interrupt and not yet taken by a scene loop.
inline std::atomic<std::uint16_t> TickCounter{0};
// 0..59, one step per tick: the 2-second morph cycle of scene 2.
inline std::atomic<std::uint16_t> MorphClock{0};

}  // namespace base
