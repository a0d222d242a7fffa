#pragma once
// Fixed-point tools shared by the scenes: sine and cosine of a binary angle, the 1.15
// multiply, an integer square root, and the lookup tables built at start-up.
#include <array>
#include <cstdint>

namespace base {

using Angle = std::uint16_t;  // 65,536 per turn

struct SinCos {
    std::int16_t sin;
    std::int16_t cos;
};

// Quarter wave plus its end point: round(32768 * sin(2 pi k / 1024)), at most 32,767.
extern const std::array<std::int16_t, 257> SineTable;

SinCos sin_cos(Angle angle);

// floor(a * b / 32768), low 16 bits.
inline std::int16_t fixmul(std::int16_t a, std::int16_t b) {
    const std::int32_t p = static_cast<std::int32_t>(a) * b;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(p >> 15)));
}

std::uint16_t isqrt(std::uint32_t n);

// 256 rows of 128 words: row r, word d holds trunc((r - 128) * 256 / d); word 0 unused.
// It lives in the object scenes' storage block and is overwritten after scene 2.
std::int16_t* DivisionTable();

// Byte index of (n, d) in the DivisionTable, from a 16-bit difference n.
inline std::uint32_t division_index(std::uint16_t n, std::uint16_t d) {
    return ((static_cast<std::uint32_t>(n) + 128u) & 0xFFu) * 256u + 2u * d;
}

// 8.8 quotient trunc(n * 256 / d) for n in -128..127, d in 1..127.
inline std::int16_t div_lookup(int n, int d) {
    return DivisionTable()[division_index(static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(d)) / 2];
}

// 81 rows (x + 40, x = -40..40) by 160 columns (y + 80, y = -80..79): floor(trunc(x*y/40) / 2).
inline constexpr int PRODUCT_ROWS = 81;
inline constexpr int PRODUCT_COLUMNS = 160;
extern std::array<std::int16_t, PRODUCT_ROWS * PRODUCT_COLUMNS> ProductTable;
inline std::int16_t product(int x, int y) { return ProductTable[(x + 40) * PRODUCT_COLUMNS + (y + 80)]; }

// R[k] = 2 * floor(65535 / (4k + 1)) mod 65536: entry k is the distance 4k + 1.
extern std::array<std::uint16_t, 64> ReciprocalTable;

void build_tables();

}  // namespace base
