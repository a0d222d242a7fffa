// The four scene palettes: their fixed entries and ramp shapes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "demo/palettes.h"

namespace {

using demo::Palette;

// Pins the scene palettes down in two ways: expect_entries compares chosen colours exactly, and
// expect_steps bounds the change between neighbours, so entries between two pinned ones cannot
// jump. Both read a palette as a flat run of components, three to an entry. The test takes the
// palettes in turn, pinning the ends of a ramp and then checking its slope.
struct Entry {
    int index, r, g, b;
};

void expect_entries(const Palette& p, std::initializer_list<Entry> entries, const char* name) {
    for (const Entry& e : entries) {
        EXPECT_EQ(p[3 * e.index], e.r) << name << " entry " << e.index;
        EXPECT_EQ(p[3 * e.index + 1], e.g) << name << " entry " << e.index;
        EXPECT_EQ(p[3 * e.index + 2], e.b) << name << " entry " << e.index;
    }
}

// Each component moves from entry to entry by a step in [lo, hi] (negative for falling ramps).
void expect_steps(const Palette& p, int first, int last, int lo, int hi, const char* name) {
    for (int i = first; i < last; ++i)
        for (int c = 0; c < 3; ++c) {
            // The step reads entry i + 1, so last is itself checked and 255 is the highest it may
            // be.
            const int step = p[3 * (i + 1) + c] - p[3 * i + c];
            EXPECT_TRUE(step >= lo && step <= hi) << name << " entries " << i << ".." << i + 1 << " step " << step;
        }
}

TEST(Palettes, FixedEntriesAndRampShapes) {
    const Palette& t = demo::TexturePalette;
    expect_entries(t, {{0, 0, 0, 0}, {1, 12, 13, 12}, {15, 41, 43, 41}, {16, 11, 12, 12}, {31, 45, 47, 47},
                       {224, 14, 15, 14}, {239, 55, 59, 57}, {240, 4, 12, 16}, {251, 20, 47, 63}, {255, 63, 63, 63}},
                   "texture");
    expect_steps(t, 1, 15, 1, 3, "texture band 0");
    // Each call stays inside its 16 entries because the ramp restarts between bands: red falls
    // from 41 at entry 15 to 11 at entry 16.
    for (int band = 1; band < 15; ++band) expect_steps(t, 16 * band, 16 * band + 15, 2, 3, "texture band");

    const Palette& g = demo::GouraudPalette;
    expect_entries(g, {{0, 4, 12, 16}, {95, 20, 47, 63}, {127, 63, 63, 63}, {128, 63, 63, 63}, {255, 63, 63, 63}},
                   "gouraud");
    expect_steps(g, 0, 95, 0, 1, "gouraud");
    // 95..127 follow start + (63 - start) * (i - 95) div 32.
    expect_entries(g, {{111, 20 + (43 * 16) / 32, 47 + (16 * 16) / 32, 63}}, "gouraud");

    const Palette& l = demo::LandscapePalette;
    expect_entries(l, {{0, 0, 31, 63}, {1, 0, 0, 33}, {31, 0, 0, 63}, {32, 0, 0, 63}, {95, 0, 47, 63}, {96, 0, 63, 0},
                       {159, 0, 49, 0}, {160, 1, 49, 0}, {207, 63, 63, 0}, {208, 62, 62, 0}, {239, 54, 35, 0},
                       {240, 63, 63, 63}},
                   "landscape");
    // Ranges break where the colour jumps: from 95 to 96 green goes from 47 to 63 and blue from 63
    // to 0.
    expect_steps(l, 32, 95, 0, 1, "landscape greens up");
    expect_steps(l, 96, 159, -1, 0, "landscape greens down");
    expect_steps(l, 160, 207, 0, 2, "landscape to yellow");
    expect_steps(l, 208, 239, -2, 0, "landscape to brown");

    // Entry 18 is level 2 of the group that starts at 16: 64 * 6 / 8 - 1 = 47.
    const Palette& c = demo::ClosingPalette;
    // Level k of a group: max(0, (v + 1) * (8 - k) div 8 - 1) of the top colour.
    expect_entries(c, {{0, 0, 0, 0}, {7, 0, 0, 0}, {8, 63, 63, 63}, {16, 63, 63, 63}, {23, 7, 7, 7}, {48, 63, 0, 0},
                       {55, 7, 0, 0}, {18, 47, 47, 47}, {40, 31, 31, 31}, {47, 3, 3, 3}, {239, 7, 5, 6},
                       {240, 42, 30, 0}, {247, 4, 3, 0}, {248, 63, 63, 63}},
                   "closing");
}

}  // namespace
