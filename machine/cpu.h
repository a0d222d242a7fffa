#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace machine {

// The CPU's interrupt vectors and its interrupt flag. The flag is one lock, re-entrant for the
// thread that holds it: a handler runs holding it, and a main-flow section that holds interrupts
// off takes it too, so the two never overlap.
struct Cpu {
    using Handler = void (*)();
    std::array<Handler, 256> vectors{};
    std::recursive_mutex flag;
    std::atomic<std::uint64_t> interrupts{0};     // handlers entered
    std::atomic<std::uint64_t> cli_sections{0};   // main-flow sections with interrupts off
    int handler_depth = 0;                        // guarded by flag
    int max_handler_depth = 0;
    int cli_depth = 0;                            // main-flow sections open, guarded by flag
    std::uint8_t pending = 0;                     // IRQs raised and not yet delivered, one bit each
    std::array<std::uint32_t, 256> vector_writes{};  // installs and restores of each vector
};

}  // namespace machine
