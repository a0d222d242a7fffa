#include "landscape/render.h"

#include <emmintrin.h>

#include <cstring>

#include "landscape/maps.h"
#include "platform/pc.h"
#include "render3d/math.h"

namespace landscape {

RenderState render_state;

namespace {

constexpr int HALF_PAIRS = COLUMN_PAIRS / 2;
constexpr std::int16_t NO_TOP = platform::SCREEN_HEIGHT;
constexpr int SLICES = DEPTH_ENTRIES - FIRST_SLICE;
constexpr int LANES = 8;  // column pairs per SSE2 register of 16-bit words
constexpr int ROWS = platform::SCREEN_HEIGHT;
constexpr std::uint32_t MAX_HEIGHT = 255;

// The high word of a 32-bit signed product: floor(p / 65536).
inline std::int16_t high_word(std::int32_t p) { return static_cast<std::int16_t>(p >> 16); }

inline void store_pair(std::uint8_t* p, std::uint16_t w) {
    // Low byte to the left pixel, high byte to the right: one little-endian word store.
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(w & 0xFFu), static_cast<std::uint8_t>(w >> 8)};
    std::memcpy(p, bytes, 2);
}

// Clears each column pair from where the frame before last reached up to where the last frame
// did; the band the last frame left above its own landscape waits for the next frame.
void erase_sky(std::uint8_t* screen) {
    RenderState& r = render_state;
    for (int c = 0; c < COLUMN_PAIRS; ++c) {
        const int old = r.previous_column_top[c];
        const int last = r.column_top[c];
        r.previous_column_top[c] = static_cast<std::int16_t>(last);
        for (int row = old; row < last; ++row) store_pair(screen + row * platform::SCREEN_WIDTH + 2 * c, 0);
    }
}

// A frame is drawn eight column pairs at a time, in two steps that keep the branches per sample
// out: first every sample's row, whether it shows (above the pair's top so far, which it then
// becomes) and, if so, the start of its run marked in a small table by row; then a scan down the
// screen that fills the runs. A pair's runs tile its column from its final top to the bottom,
// each starting where the next nearer one's top was, so a pixel takes the colour of the last run
// start at or above it, falling by one per row below it. The marks of one group stay in L1.
// Each value is held in all eight lanes, spread once per frame rather than once per group.
struct Slice {
    __m128i x, y;        // map position of the slice's centre, 8.8 wrapping
    __m128i lx, ly;      // step from one column pair to the next
    __m128i eye;         // eye-height term
    __m128i highest;     // the eye term less the ground term of the highest possible cell
    __m128i reciprocal;
};
Slice slices[SLICES];

// Run starts by row and lane: 257 * colour ^ 1, never 0, so 0 means none. Left all 0 after each
// group (the scan clears what it reads); the spare last row takes the stores of samples that do
// not show.
alignas(16) std::uint16_t marks[ROWS + 1][LANES];

inline __m128i splat(unsigned v) { return _mm_set1_epi16(static_cast<short>(v)); }

void set_slices(const RenderState& r) {
    const Camera& cam = r.camera;
    unsigned fx = cam.cam_x, fy = cam.cam_y;
    const unsigned advance_x = static_cast<std::uint16_t>(cam.heading_sin >> 7);
    const unsigned advance_y = static_cast<std::uint16_t>(cam.heading_cos >> 7);
    for (int s = 0; s < SLICES; ++s) {
        const unsigned d = static_cast<unsigned>(s + FIRST_SLICE);
        const std::int32_t width = static_cast<std::int32_t>(4 * d);
        const int eye = r.depth_rows[d];
        const int highest = eye - static_cast<int>((MAX_HEIGHT * 64u * render3d::ReciprocalTable[d]) >> 16);
        slices[s] = Slice{splat(fx), splat(fy), splat(static_cast<std::uint16_t>(high_word(cam.heading_cos * width))),
                          splat(static_cast<std::uint16_t>(high_word(-cam.heading_sin * width))),
                          splat(static_cast<unsigned>(eye)), splat(static_cast<unsigned>(highest)),
                          splat(render3d::ReciprocalTable[d])};
        fx += advance_x;
        fy += advance_y;
    }
}

// The eight cells of a slice for the pairs from `first`: the high bytes of the wrapping map
// coordinates, stepped from the slice's centre.
inline __m128i cells_of(const Slice& s, __m128i offset) {
    const __m128i sx = _mm_add_epi16(s.x, _mm_mullo_epi16(offset, s.lx));
    const __m128i sy = _mm_add_epi16(s.y, _mm_mullo_epi16(offset, s.ly));
    return _mm_or_si128(_mm_and_si128(sy, splat(0xFF00u)), _mm_srli_epi16(sx, 8));
}

// A map byte for each of the eight cells. SSE2 has no gather: the cells leave four to a 64-bit
// move and the bytes come back the same way, which costs fewer transfers than lane by lane.
inline std::uint64_t gather4(const std::uint8_t* map, std::uint64_t cells) {
    return std::uint64_t{map[cells & 0xFFFFu]} | std::uint64_t{map[(cells >> 16) & 0xFFFFu]} << 16 |
           std::uint64_t{map[(cells >> 32) & 0xFFFFu]} << 32 | std::uint64_t{map[cells >> 48]} << 48;
}

inline __m128i gather(const std::uint8_t* map, __m128i cell) {
    const auto low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(cell));
    const auto high = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(cell, cell)));
    return _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(gather4(map, low))),
                              _mm_cvtsi64_si128(static_cast<long long>(gather4(map, high))));
}

// Each lane's value into its slot of `marks`, two lanes per 64-bit move out of the register.
inline void scatter2(std::uint64_t pairs) {
    std::uint16_t* const all = &marks[0][0];
    all[pairs & 0xFFFFu] = static_cast<std::uint16_t>(pairs >> 16);
    all[(pairs >> 32) & 0xFFFFu] = static_cast<std::uint16_t>(pairs >> 48);
}

inline void scatter(__m128i slot, __m128i value) {
    const __m128i low = _mm_unpacklo_epi16(slot, value);
    const __m128i high = _mm_unpackhi_epi16(slot, value);
    scatter2(static_cast<std::uint64_t>(_mm_cvtsi128_si64(low)));
    scatter2(static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(low, low))));
    scatter2(static_cast<std::uint64_t>(_mm_cvtsi128_si64(high)));
    scatter2(static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(high, high))));
}

// Marks the runs of the pairs from `first` and returns their final tops. A row is the eye term
// less the ground term plus the pair's tilted horizon, clamped to 0; from slice 8 on all terms
// are a few thousand at most, so signed 16-bit lanes give the same rows as wider ints.
__m128i mark_runs(int first, const std::int16_t* tilt, std::int16_t horizon_row) {
    const std::uint8_t* heights = HeightMap();
    const std::uint8_t* colours = ColourMap();
    const __m128i lanes = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i offset = _mm_add_epi16(lanes, splat(static_cast<unsigned>(first - HALF_PAIRS)));
    const __m128i horizon =
        _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tilt + first)), _mm_set1_epi16(horizon_row));
    __m128i top = _mm_set1_epi16(NO_TOP);
    for (const Slice& s : slices) {
        // High above the ground even the highest cell of a near slice can stay below all eight
        // tops: such a slice adds nothing here and is passed over.
        const __m128i highest = _mm_max_epi16(_mm_add_epi16(s.highest, horizon),
                                              _mm_setzero_si128());
        if (_mm_movemask_epi8(_mm_cmplt_epi16(highest, top)) == 0) continue;
        const __m128i cell = cells_of(s, offset);
        const __m128i h = gather(heights, cell);
        // height * reciprocal * 64 / 65536, with the 64 on the height so both factors fit a word.
        const __m128i ground = _mm_mulhi_epu16(_mm_slli_epi16(h, 6), s.reciprocal);
        const __m128i row = _mm_max_epi16(
            _mm_add_epi16(_mm_sub_epi16(s.eye, ground), horizon), _mm_setzero_si128());
        const __m128i shows = _mm_cmplt_epi16(row, top);
        if (_mm_movemask_epi8(shows) == 0) continue;  // often so, and then nothing to mark
        top = _mm_min_epi16(row, top);
        const __m128i start = _mm_or_si128(_mm_and_si128(shows, row), _mm_andnot_si128(shows, splat(ROWS)));
        // Where in `marks` each lane's run starts, and what goes there.
        const __m128i slot = _mm_add_epi16(_mm_slli_epi16(start, 3), lanes);
        const __m128i c = gather(colours, cell);
        scatter(slot, _mm_xor_si128(_mm_or_si128(c, _mm_slli_epi16(c, 8)), splat(1)));
    }
    return top;
}

// The colour of row y: a marked row restarts it, an unmarked one continues the run above one
// lower. Clears the mark it reads.
inline __m128i next_fill(int y, __m128i fill) {
    __m128i* const mark = reinterpret_cast<__m128i*>(marks[y]);
    const __m128i m = _mm_load_si128(mark);
    _mm_store_si128(mark, _mm_setzero_si128());
    const __m128i none = _mm_cmpeq_epi16(m, _mm_setzero_si128());
    return _mm_or_si128(_mm_and_si128(none, _mm_sub_epi16(fill, splat(257))),
                        _mm_andnot_si128(none, _mm_xor_si128(m, splat(1))));
}

// Down the screen from the group's highest top. Pixels above a pair's top keep what they hold;
// below the group's lowest top every pair is drawn and the old pixels need not be read.
void fill_runs(std::uint8_t* column, __m128i top) {
    alignas(16) std::int16_t tops[LANES];
    _mm_store_si128(reinterpret_cast<__m128i*>(tops), top);
    int highest = NO_TOP, lowest = 0;
    for (const int t : tops) {
        highest = t < highest ? t : highest;
        lowest = t > lowest ? t : lowest;
    }
    __m128i fill = _mm_setzero_si128();
    int y = highest;
    for (; y < lowest; ++y) {
        fill = next_fill(y, fill);
        __m128i* const pixels = reinterpret_cast<__m128i*>(column + y * platform::SCREEN_WIDTH);
        const __m128i above = _mm_cmpgt_epi16(top, splat(static_cast<unsigned>(y)));
        const __m128i old = _mm_loadu_si128(pixels);
        _mm_storeu_si128(pixels, _mm_or_si128(_mm_and_si128(above, old), _mm_andnot_si128(above, fill)));
    }
    for (; y < ROWS; ++y) {
        fill = next_fill(y, fill);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(column + y * platform::SCREEN_WIDTH), fill);
    }
}

}  // namespace

void reset_render() {
    render_state.camera = Camera{};
    render_state.column_top.fill(NO_TOP);
    render_state.previous_column_top.fill(0);
    render_state.depth_rows.fill(0);
    std::memset(marks, 0, sizeof marks);
}

void render_landscape() {
    RenderState& r = render_state;
    Camera& cam = r.camera;
    std::uint8_t* screen = platform::screen();

    erase_sky(screen);
    for (unsigned d = 0; d < DEPTH_ENTRIES; ++d)
        r.depth_rows[d] =
            static_cast<std::uint16_t>((static_cast<std::uint32_t>(render3d::ReciprocalTable[d]) * cam.altitude) >> 16);
    const render3d::SinCos sc = render3d::sin_cos(cam.heading);
    cam.heading_sin = sc.sin;
    cam.heading_cos = sc.cos;

    // The banked horizon: one row of the product table, zero everywhere at level flight.
    const std::int16_t* tilt = &render3d::ProductTable[static_cast<unsigned>(cam.bank >> 2) * render3d::PRODUCT_COLUMNS];

    set_slices(r);
    for (int first = 0; first < COLUMN_PAIRS; first += LANES) {
        const __m128i top = mark_runs(first, tilt, cam.horizon_row);
        fill_runs(screen + 2 * first, top);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&r.column_top[static_cast<unsigned>(first)]), top);
    }
}

}  // namespace landscape
