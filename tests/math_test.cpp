// The fixed-point maths: fixmul's rounding, its edge cases, and isqrt.
#include <gtest/gtest.h>

#include <cmath>

#include "base/fixed.h"

namespace {

using namespace base;

// Checks the fixed-point helpers and their tables against worked values, mostly at the edges where
// rounding or range matters. The sine table is read without any set-up, while build_tables runs
// before the division lookups.
TEST(SineTable, FollowsTheRoundingRule) {
    for (int k = 0; k <= 256; ++k) {
        const double exact = 32768.0 * std::sin(2.0 * M_PI * k / 1024.0);
        // A sine of 1 would give 32768, one more than a signed 16-bit value holds, so k = 256
        // expects 32767.
        const long expected = std::min(32767L, std::lround(exact));
        EXPECT_EQ(SineTable[k], expected) << "k=" << k;
    }
    EXPECT_EQ(SineTable[128], 23170);
    EXPECT_EQ(SineTable[256], 32767);
}

TEST(FixedPoint, EdgeCases) {
    struct SC { Angle a; int sin, cos; };
    // 65536 angle units share 1024 table steps, 64 each, so 0x003F still reads as angle 0.
    for (const SC c : {SC{0, 0, 32767}, SC{0x4000, 32767, 0}, SC{0x8000, 0, -32767}, SC{0xC000, -32767, 0},
                       SC{0x003F, 0, 32767}}) {
        const SinCos r = sin_cos(c.a);
        EXPECT_EQ(r.sin, c.sin) << c.a;
        EXPECT_EQ(r.cos, c.cos) << c.a;
    }
    struct FM { int a, b, r; };
    // The product is divided by 32768 and floored: 16384 * -3 gives -1.5, hence -2.
    for (const FM c : {FM{32767, 100, 99}, FM{32767, -100, -100}, FM{-1, 1, -1}, FM{16384, -3, -2}})
        EXPECT_EQ(fixmul(static_cast<std::int16_t>(c.a), static_cast<std::int16_t>(c.b)), c.r);

    build_tables();
    struct DL { int n, d, r; };
    // The quotient is scaled by 256 and cut toward zero: -256 / 3 = -85.3 gives -85.
    for (const DL c : {DL{-128, 1, -32768}, DL{127, 1, 32512}, DL{127, 2, 16256}, DL{1, 3, 85}, DL{-1, 3, -85},
                       DL{-128, 127, -258}})
        EXPECT_EQ(div_lookup(c.n, c.d), c.r) << c.n << "/" << c.d;
    // A numerator formed modulo 256 lands on the same row.
    EXPECT_EQ(division_index(static_cast<std::uint16_t>(-1), 3), division_index(0xFFFF, 3));
    EXPECT_EQ(division_index(0x0100 + 5, 7), division_index(5, 7));

    struct PT { int x, y, r; };
    // These are x * y / 80, floored: 3160 / 80 = 39.5 gives 39, and -39.5 gives -40.
    for (const PT c : {PT{40, 79, 39}, PT{-40, 79, -40}, PT{-40, -80, 40}, PT{2, 40, 1}, PT{-2, 40, -1}, PT{1, 79, 0},
                       PT{-1, 79, -1}, PT{1, 40, 0}, PT{-1, 40, -1}})
        EXPECT_EQ(product(c.x, c.y), c.r) << c.x << "," << c.y;

    EXPECT_EQ(ReciprocalTable[0], 65534);
    EXPECT_EQ(ReciprocalTable[1], 26214);
    EXPECT_EQ(ReciprocalTable[2], 14562);
    EXPECT_EQ(ReciprocalTable[63], 518);

    struct SQ { std::uint32_t n; unsigned r; };
    // 65520 squared is 4,292,870,400; above it the result is 65535, no longer the floor root.
    for (const SQ c : {SQ{0, 0}, SQ{1, 1}, SQ{3, 1}, SQ{4, 2}, SQ{255, 15}, SQ{256, 16}, SQ{1'000'000, 1000},
                       SQ{4'292'870'400u, 65520}, SQ{4'292'870'401u, 65535}, SQ{4'294'967'295u, 65535}})
        EXPECT_EQ(isqrt(c.n), c.r) << c.n;
}

TEST(FixedPoint, IsqrtIsTheFloorRoot) {
    for (std::uint32_t n = 0; n < 200000; n += 7) EXPECT_EQ(isqrt(n), static_cast<unsigned>(std::sqrt(double(n))));
}

}  // namespace
