#include "landscape/maps.h"

#include "base/storage.h"

namespace landscape {

static_assert(sizeof(base::scene_blocks.morph_frames) >= MAP_CELLS);
static_assert(sizeof(base::scene_blocks.division_table) >= MAP_CELLS);

std::uint8_t* ColourMap() { return base::scene_blocks.morph_frames; }
std::uint8_t* HeightMap() { return base::scene_blocks.division_table; }

std::uint8_t new_value(Generator& g, unsigned avg) {
    const int disp = static_cast<int>(g.noise_state & g.noise_mask) - static_cast<int>(g.noise_offset);
    const unsigned mixed = ((static_cast<unsigned>(g.noise_state) + 213u) & 0xFFFFu) | 200u;
    g.noise_state = static_cast<std::uint16_t>((mixed >> 1) + 768u + g.cell_step - avg);
    // From the small squares on, points among the deepest water stay at the bottom.
    if (g.cell_step <= 16 && avg <= 15) return 0;
    // Wraps rather than clamps: a high peak plus a rise can come out as a pit.
    return static_cast<std::uint8_t>(static_cast<unsigned>(static_cast<int>(avg) + disp) & 0xFFu);
}

void generate_fractal() {
    std::uint8_t* f = ColourMap();
    auto at = [f](unsigned x, unsigned y) -> std::uint8_t& { return f[map_index(x, y)]; };

    Generator g;
    at(0, 0) = 0;
    for (;;) {
        const unsigned s = g.cell_step;
        const unsigned span = 2 * s;
        // Points with an odd multiple of s in one coordinate and a multiple of 2s in the other,
        // then those odd in both: each level reads only points of earlier levels or passes.
        for (unsigned y = 0; y < MAP_SIZE; y += span)
            for (unsigned x = s; x < MAP_SIZE; x += span)
                at(x, y) = new_value(g, (at(x - s, y) + at(x + s, y)) / 2);
        for (unsigned x = 0; x < MAP_SIZE; x += span)
            for (unsigned y = s; y < MAP_SIZE; y += span)
                at(x, y) = new_value(g, (at(x, y - s) + at(x, y + s)) / 2);
        for (unsigned y = s; y < MAP_SIZE; y += span)
            for (unsigned x = s; x < MAP_SIZE; x += span)
                at(x, y) = new_value(g, (at(x - s, y) + at(x + s, y) + at(x, y - s) + at(x, y + s)) / 4);
        if (s == 1) break;
        g.cell_step = static_cast<std::uint16_t>(s / 2);
        g.noise_mask = static_cast<std::uint16_t>(g.noise_mask / 2);
        g.noise_offset = static_cast<std::uint16_t>(g.noise_offset / 2);
    }
}

void finish_maps() {
    std::uint8_t* f = ColourMap();
    std::uint8_t* h = HeightMap();
    for (int i = 0; i < MAP_CELLS; ++i) {
        if (f[i] <= DEEPEST_COLOUR) f[i] = DEEPEST_COLOUR;
        h[i] = f[i] >= SEA_LEVEL ? f[i] : SEA_LEVEL;
    }
}

void generate_landscape() {
    generate_fractal();
    finish_maps();
}

}  // namespace landscape
