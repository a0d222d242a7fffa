/*
 * Computes the four palettes from a handful of end colours during static initialisation and leaves
 * them constant from then on. Each builder fills a zeroed array through put, largely by way of
 * ramp, in whole-number arithmetic. Components stay plain ints until put narrows them to bytes, so
 * a builder has to keep its own results within 0..63.
 */
#include "demo/palettes.h"

namespace demo {

namespace {

struct Rgb {
    int r, g, b;
};

// i counts entries, not bytes, and must stay within 0..255. Nothing is clamped here: a -1 would be
// stored as 255.
void put(Palette& p, int i, Rgb c) {
    p[3 * i] = static_cast<std::uint8_t>(c.r);
    p[3 * i + 1] = static_cast<std::uint8_t>(c.g);
    p[3 * i + 2] = static_cast<std::uint8_t>(c.b);
}

// Entries first..last run evenly from a to b, both ends included.
void ramp(Palette& p, int first, int last, Rgb a, Rgb b) {
    // Must not be 0, since mix divides by it: a ramp needs at least two entries.
    const int n = last - first;
    for (int i = 0; i <= n; ++i) {
        // Multiplying first keeps the fraction until the division, which truncates towards a's
        // value. Band 1's red runs from 11 to 45, so its second entry is 11 + 34 * 1 / 15 = 13.
        auto mix = [&](int x, int y) { return x + ((y - x) * i) / n; };
        put(p, first + i, {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)});
    }
}

// Shared by two palettes: all of it is band 15 of the texture palette, and entries 0 and 11 are
// the end points of the Gouraud ramp. Blue peaks at entry 11; the last four lift red and green to
// white.
constexpr Rgb BlueRamp[16] = {{4, 12, 16},  {5, 15, 20},  {6, 18, 24},  {8, 21, 28},  {9, 24, 33},  {11, 28, 37},
                              {12, 31, 41}, {13, 34, 46}, {15, 37, 50}, {17, 40, 54}, {18, 44, 58}, {20, 47, 63},
                              {30, 51, 63}, {41, 55, 63}, {52, 59, 63}, {63, 63, 63}};

Palette make_texture_palette() {
    // Level 0 and level 15 of each band; the object's levels lie evenly between.
    static constexpr Rgb ends[15][2] = {
        {{12, 13, 12}, {41, 43, 41}}, {{11, 12, 12}, {45, 47, 47}}, {{12, 13, 12}, {47, 51, 49}},
        {{13, 13, 12}, {51, 51, 49}}, {{12, 13, 13}, {49, 53, 51}}, {{13, 13, 13}, {51, 53, 51}},
        {{13, 14, 13}, {51, 55, 53}}, {{13, 14, 13}, {53, 55, 53}}, {{13, 14, 14}, {53, 55, 55}},
        {{14, 14, 14}, {55, 55, 55}}, {{13, 14, 14}, {53, 57, 55}}, {{14, 14, 14}, {57, 57, 55}},
        {{14, 14, 14}, {55, 57, 55}}, {{14, 14, 14}, {55, 57, 57}}, {{14, 15, 14}, {55, 59, 57}}};
    Palette p{};
    put(p, 0, {0, 0, 0});
    ramp(p, 1, 15, ends[0][0], ends[0][1]);  // band 0's entry 0 is the black background
    for (int band = 1; band < 15; ++band) ramp(p, 16 * band, 16 * band + 15, ends[band][0], ends[band][1]);
    for (int i = 0; i < 16; ++i) put(p, 240 + i, BlueRamp[i]);
    return p;
}

Palette make_gouraud_palette() {
    Palette p{};
    ramp(p, 0, 95, BlueRamp[0], BlueRamp[11]);
    const Rgb s = BlueRamp[11];
    for (int i = 96; i < 128; ++i) {
        // Counting from 95 puts entry 96 one step past the ramp's last colour and entry 127
        // exactly on white: red is 20 + 43 * 1 / 32 = 21 at first and 20 + 43 * 32 / 32 = 63 at
        // the end.
        auto up = [&](int v) { return v + ((63 - v) * (i - 95)) / 32; };
        put(p, i, {up(s.r), up(s.g), up(s.b)});
    }
    for (int i = 128; i < 256; ++i) put(p, i, {63, 63, 63});
    return p;
}

Palette make_landscape_palette() {
    Palette p{};
    put(p, 0, {0, 31, 63});
    for (int i = 1; i < 32; ++i) put(p, i, {0, 0, 32 + i});
    ramp(p, 32, 95, {0, 0, 63}, {0, 47, 63});
    ramp(p, 96, 159, {0, 63, 0}, {0, 49, 0});
    ramp(p, 160, 207, {1, 49, 0}, {63, 63, 0});
    ramp(p, 208, 239, {62, 62, 0}, {54, 35, 0});
    for (int i = 240; i < 256; ++i) put(p, i, {63, 63, 63});
    return p;
}

Palette make_closing_palette() {
    static constexpr Rgb tops[28] = {
        {63, 63, 63}, {59, 59, 59}, {47, 47, 47}, {31, 31, 31},                                     // greys
        {63, 0, 0},   {63, 47, 0},  {63, 63, 0},  {47, 63, 0},  {0, 63, 0},   {0, 63, 47},
        {0, 63, 63},  {0, 47, 63},  {0, 0, 63},   {47, 0, 63},  {63, 0, 63},  {63, 0, 47},           // full hues
        {63, 47, 47}, {63, 59, 47}, {63, 63, 47}, {59, 63, 47}, {47, 63, 47}, {47, 63, 59},
        {47, 63, 63}, {47, 59, 63}, {47, 47, 63}, {59, 47, 63}, {63, 47, 63}, {63, 47, 59}};  // pale hues
    static constexpr Rgb browns[8] = {{42, 30, 0}, {36, 26, 0}, {31, 22, 0}, {26, 18, 0},
                                      {20, 14, 0}, {15, 10, 0}, {10, 7, 0},  {4, 3, 0}};
    Palette p{};
    // Entries 0..7 stay black from the zeroed array.
    for (int i = 8; i < 16; ++i) put(p, i, {63, 63, 63});
    for (int g = 0; g < 28; ++g)
        for (int k = 0; k < 8; ++k) {
            auto dim = [k](int v) {
                // Scaling v + 1 turns a top of 63 into the even series 63, 55, 47 down to 7. For v
                // = 0 and k = 1 it gives 7 / 8 - 1 = -1, hence the cut to 0.
                const int d = ((v + 1) * (8 - k)) / 8 - 1;
                return d < 0 ? 0 : d;
            };
            put(p, 16 + 8 * g + k, {dim(tops[g].r), dim(tops[g].g), dim(tops[g].b)});
        }
    for (int i = 0; i < 8; ++i) put(p, 240 + i, browns[i]);
    for (int i = 248; i < 256; ++i) put(p, i, {63, 63, 63});
    return p;
}

}  // namespace

const Palette TexturePalette = make_texture_palette();
const Palette GouraudPalette = make_gouraud_palette();
const Palette LandscapePalette = make_landscape_palette();
const Palette ClosingPalette = make_closing_palette();

}  // namespace demo
