#pragma once
#include <cstdint>

namespace machine {

// Keyboard controller: the last code stays readable at port 60h; port 61h bit 7 acknowledges.
struct Keyboard {
    std::uint8_t data = 0;
    std::uint8_t control = 0x1C;
    std::uint64_t acknowledged = 0;   // rising edges of port 61h bit 7
};

}  // namespace machine
