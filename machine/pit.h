#pragma once
#include <cstdint>

namespace machine {

using Time = std::uint64_t;

// Timer channel 0. A divisor takes effect from the moment its high byte is written.
struct Pit {
    std::uint32_t period = 65536;
    Time next_irq = 65536;
    std::uint8_t command = 0;
    bool high_byte_next = false;
    std::uint8_t low_byte = 0;
    std::uint64_t programmed = 0;   // how many divisors were loaded
    void load(std::uint16_t divisor, Time now) {
        period = divisor == 0 ? 65536u : divisor;
        next_irq = now + period;
        ++programmed;
    }
};

}  // namespace machine
