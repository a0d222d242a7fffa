// The landscape's height and colour maps, from the first points to the finished maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "landscape/maps.h"

namespace {

using namespace landscape;

std::uint8_t colour(unsigned x, unsigned y) { return ColourMap()[map_index(x, y)]; }
std::uint8_t height(unsigned x, unsigned y) { return HeightMap()[map_index(x, y)]; }

TEST(LandscapeMaps, FirstThreePointsAndTheirNoise) {
    Generator g;
    EXPECT_EQ(new_value(g, 0), 66);  // f(128, 0): disp -190
    EXPECT_EQ(g.noise_state, 1263);
    EXPECT_EQ(new_value(g, 0), 239);  // f(0, 128): both neighbours are (0, 0), disp -273
    EXPECT_EQ(g.noise_state, 1638);
    EXPECT_EQ(new_value(g, 152), 254);  // f(128, 128): the four midpoints 66, 66, 239, 239
    EXPECT_EQ(g.noise_state, 1765);
}

TEST(LandscapeMaps, RawFractalBeforeTheFinish) {
    generate_fractal();
    EXPECT_EQ(colour(0, 0), 0);
    EXPECT_EQ(colour(128, 0), 66);
    EXPECT_EQ(colour(0, 128), 239);
    EXPECT_EQ(colour(128, 128), 254);
    EXPECT_EQ(colour(64, 0), 6);  // first point of the second level: avg 33, disp -27
}

TEST(LandscapeMaps, FinishedMaps) {
    generate_landscape();
    const std::uint8_t* c = ColourMap();
    const std::uint8_t* h = HeightMap();
    EXPECT_EQ(std::accumulate(c, c + MAP_CELLS, std::uint64_t{0}), 7'896'009u);
    EXPECT_EQ(std::accumulate(h, h + MAP_CELLS, std::uint64_t{0}), 8'501'756u);
    EXPECT_EQ(std::count(c, c + MAP_CELLS, 16), 1'337);
    EXPECT_EQ(std::count(h, h + MAP_CELLS, 95), 20'212);
    EXPECT_EQ(*std::max_element(c, c + MAP_CELLS), 255);
    EXPECT_EQ(*std::min_element(c, c + MAP_CELLS), 16);
    EXPECT_EQ(*std::min_element(h, h + MAP_CELLS), 95);
    for (int i = 0; i < MAP_CELLS; ++i) ASSERT_EQ(h[i], std::max<std::uint8_t>(c[i], 95)) << i;
    // Raised from 0 and from 6 by the finish.
    EXPECT_EQ(colour(0, 0), 16);
    EXPECT_EQ(height(0, 0), 95);
    EXPECT_EQ(colour(64, 0), 16);
    EXPECT_EQ(height(64, 0), 95);
}

// Only from cell_step 16 down does a shallow average force the point to 0.
TEST(LandscapeMaps, ForcedToZeroOnlyAtSmallSteps) {
    struct Case { std::uint16_t step, mask, offset; unsigned avg; bool zero; };
    const Case cases[] = {
        {128, 1023, 512, 0, false}, {64, 511, 256, 15, false}, {32, 255, 128, 0, false},
        {16, 127, 64, 15, true},    {16, 127, 64, 16, false},  {1, 7, 4, 0, true},
    };
    for (const Case& k : cases) {
        // A state whose displacement is well clear of 0, so a non-forced point is not 0.
        Generator g{static_cast<std::uint16_t>(k.offset + 3), k.step, k.mask, k.offset};
        const std::uint8_t v = new_value(g, k.avg);
        if (k.zero) EXPECT_EQ(v, 0) << k.step << " " << k.avg;
        else EXPECT_EQ(v, k.avg + 3) << k.step << " " << k.avg;
    }
}

// An 8-bit wrap, not a clamp: a high average with a rise comes out low.
TEST(LandscapeMaps, DisplacementWrapsModulo256) {
    Generator g{1023, 128, 1023, 512};  // disp +511
    EXPECT_EQ(new_value(g, 200), (200 + 511) % 256);
}

}  // namespace
