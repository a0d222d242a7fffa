#pragma once
// Fixed-point tools shared by the renderers: sine and cosine of a binary angle, the 1.15
// multiply, an integer square root, and the lookup tables built at start-up.
#include <array>
#include <cstdint>

namespace render3d {

using Angle = std::uint16_t;

struct SinCos {
    std::int16_t sin;
    std::int16_t cos;
};

SinCos sin_cos(Angle angle);
std::int16_t fixmul(std::int16_t a, std::int16_t b);
std::uint16_t isqrt(std::uint32_t n);
// 8.8 quotient trunc(n * 256 / d) for n in -128..127, d in 1..127.
std::int16_t div_lookup(int n, int d);

void build_tables();

}  // namespace render3d
