#pragma once
// The object's pose: three angles and a position.
#include <cstdint>

namespace base {

// Six 16-bit words read as signed; sums and products wrap modulo 65536.
struct Motion {
    std::uint16_t angle_a = 0;
    std::uint16_t angle_b = 0;
    std::uint16_t angle_c = 0;
    std::uint16_t pos_x = 0;
    std::uint16_t pos_y = 0;
    std::uint16_t pos_z = 0;
};

}  // namespace base
