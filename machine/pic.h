#pragma once
#include <cstdint>

namespace machine {

// The interrupt controller: an IRQ stays in service until a non-specific end of interrupt, and
// holds off itself and every lower-priority line while it is.
struct Pic {
    std::uint8_t in_service = 0;
    std::uint64_t eoi_count = 0;
    bool masks(int irq) const { return (in_service & ((2u << irq) - 1)) != 0; }
    void end_of_interrupt() {
        ++eoi_count;
        for (int i = 0; i < 8; ++i)
            if (in_service & (1u << i)) { in_service &= static_cast<std::uint8_t>(~(1u << i)); return; }
    }
};

}  // namespace machine
