#pragma once
// The landscape's two maps, 256 x 256 cells each, index y*256 + x, both coordinates wrapping.
// They take over the object scenes' storage once scene 2 is over.
#include <cstdint>

namespace landscape {

inline constexpr int MAP_SIZE = 256;
inline constexpr int MAP_CELLS = MAP_SIZE * MAP_SIZE;
inline constexpr std::uint8_t SEA_LEVEL = 95;
inline constexpr std::uint8_t DEEPEST_COLOUR = 16;

// Palette index per cell, 16..255 after generation; overlays the morph frames' bytes.
std::uint8_t* ColourMap();
// Ground height per cell, 95..255 after generation; overlays the division table's bytes.
std::uint8_t* HeightMap();

inline unsigned map_index(unsigned x, unsigned y) { return ((y & 0xFFu) << 8) | (x & 0xFFu); }

// The generator's state, set at the start of a generation.
struct Generator {
    std::uint16_t noise_state = 322;
    std::uint16_t cell_step = 128;     // half-size of the squares being subdivided
    std::uint16_t noise_mask = 1023;   // halved with each level
    std::uint16_t noise_offset = 512;  // halved with each level
};

// The value of one point from the integer average of its neighbours; advances the noise.
std::uint8_t new_value(Generator& g, unsigned avg);

// The two halves of the generation: the raw fractal into the ColourMap, then the finish that
// raises its floor and derives the HeightMap.
void generate_fractal();
void finish_maps();

// Midpoint-displacement fractal with a fixed seed into the ColourMap, then the HeightMap from it.
void generate_landscape();

}  // namespace landscape
