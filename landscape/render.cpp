#include "landscape/render.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "landscape/maps.h"
#include "platform/pc.h"
#include "render3d/math.h"

namespace landscape {

RenderState render_state;

namespace {

constexpr int HALF_PAIRS = COLUMN_PAIRS / 2;
constexpr std::int16_t NO_TOP = platform::SCREEN_HEIGHT;
constexpr int SLICES = DEPTH_ENTRIES - FIRST_SLICE;
constexpr int ROWS = platform::SCREEN_HEIGHT;
constexpr std::uint32_t MAX_HEIGHT = 255;
constexpr int NARROW_LANES = 8;  // column pairs per SSE2 register of 16-bit words
constexpr int WIDE_LANES = 16;   // and per AVX2 register

bool avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

bool wide = avx2();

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

// A frame is drawn a group of column pairs at a time (eight with SSE2, sixteen with AVX2), in two
// steps that keep the branches per sample out: first every sample's row, whether it shows (above
// the pair's top so far, which it then becomes) and, if so, the start of its run marked in a small
// table by row; then a scan down the screen that fills the runs. A pair's runs tile its column
// from its final top to the bottom, each starting where the next nearer one's top was, so a pixel
// takes the colour of the last run start at or above it, falling by one per row below it. The
// marks of one group stay in L1.
// Each value of a slice is held in as many lanes as the widest group, spread once per frame
// rather than once per group; the narrow path reads the first half.
struct alignas(32) Slice {
    std::uint16_t x[WIDE_LANES], y[WIDE_LANES];    // map position of the slice's centre, 8.8 wrapping
    std::uint16_t lx[WIDE_LANES], ly[WIDE_LANES];  // step from one column pair to the next
    std::uint16_t eye[WIDE_LANES];                 // eye-height term
    std::uint16_t highest[WIDE_LANES];  // the eye term less the ground term of the highest possible cell
    std::uint16_t reciprocal[WIDE_LANES];
    // For the wide path's windows: the map position of pair 0, the steps, the most map rows that
    // sixteen consecutive pairs can touch, and whether their columns can reach past eight.
    std::uint16_t x0, y0;
    std::int16_t step_x, step_y;
    int window_rows;
    bool window_wide;
};
Slice slices[SLICES];

// Run starts by row and lane, rows as wide as the path's group: 257 * colour ^ 1, never 0, so 0
// means none. Left all 0 after each group (the scan clears what it reads); the spare last row takes the
// stores of samples that do not show.
alignas(32) std::uint16_t marks[(ROWS + 1) * WIDE_LANES];

inline void spread(std::uint16_t* lanes, unsigned v) {
    const __m128i all = _mm_set1_epi16(static_cast<short>(v));
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), all);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 8), all);
}

void set_slices(const RenderState& r) {
    const Camera& cam = r.camera;
    unsigned fx = cam.cam_x, fy = cam.cam_y;
    const unsigned advance_x = static_cast<std::uint16_t>(cam.heading_sin >> 7);
    const unsigned advance_y = static_cast<std::uint16_t>(cam.heading_cos >> 7);
    for (int i = 0; i < SLICES; ++i) {
        const unsigned d = static_cast<unsigned>(i + FIRST_SLICE);
        const std::int32_t width = static_cast<std::int32_t>(4 * d);
        const int eye = r.depth_rows[d];
        Slice& s = slices[i];
        const std::int16_t lx = high_word(cam.heading_cos * width), ly = high_word(-cam.heading_sin * width);
        const int highest = eye - static_cast<int>((MAX_HEIGHT * 64u * render3d::ReciprocalTable[d]) >> 16);
        spread(s.x, fx);
        spread(s.y, fy);
        spread(s.lx, static_cast<std::uint16_t>(lx));
        spread(s.ly, static_cast<std::uint16_t>(ly));
        spread(s.eye, static_cast<unsigned>(eye));
        spread(s.highest, static_cast<unsigned>(highest));
        spread(s.reciprocal, render3d::ReciprocalTable[d]);
        s.step_x = lx;
        s.step_y = ly;
        s.x0 = static_cast<std::uint16_t>(fx - HALF_PAIRS * lx);
        s.y0 = static_cast<std::uint16_t>(fy - HALF_PAIRS * ly);
        // Sixteen pairs span fifteen steps: from a point anywhere in a cell that reaches
        // (255 + 15 * |step|) / 256 cells further.
        s.window_rows = 1 + (255 + (WIDE_LANES - 1) * (ly < 0 ? -ly : ly)) / 256;
        s.window_wide = 1 + (255 + (WIDE_LANES - 1) * (lx < 0 ? -lx : lx)) / 256 > 8;
        fx += advance_x;
        fy += advance_y;
    }
}

// ---- eight column pairs per step, SSE2 ----

inline __m128i splat(unsigned v) { return _mm_set1_epi16(static_cast<short>(v)); }
inline __m128i load(const std::uint16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

// The eight cells of a slice: the high bytes of the wrapping map coordinates, stepped from the
// slice's centre.
inline __m128i cells_of(const Slice& s, __m128i offset) {
    const __m128i sx = _mm_add_epi16(load(s.x), _mm_mullo_epi16(offset, load(s.lx)));
    const __m128i sy = _mm_add_epi16(load(s.y), _mm_mullo_epi16(offset, load(s.ly)));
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
    marks[pairs & 0xFFFFu] = static_cast<std::uint16_t>(pairs >> 16);
    marks[(pairs >> 32) & 0xFFFFu] = static_cast<std::uint16_t>(pairs >> 48);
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
__m128i mark_runs_narrow(int first, const std::int16_t* tilt, std::int16_t horizon_row) {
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
        const __m128i highest = _mm_max_epi16(_mm_add_epi16(load(s.highest), horizon), _mm_setzero_si128());
        if (_mm_movemask_epi8(_mm_cmplt_epi16(highest, top)) == 0) continue;
        const __m128i cell = cells_of(s, offset);
        const __m128i h = gather(heights, cell);
        // height * reciprocal * 64 / 65536, with the 64 on the height so both factors fit a word.
        const __m128i ground = _mm_mulhi_epu16(_mm_slli_epi16(h, 6), load(s.reciprocal));
        const __m128i row =
            _mm_max_epi16(_mm_add_epi16(_mm_sub_epi16(load(s.eye), ground), horizon), _mm_setzero_si128());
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
inline __m128i next_fill_narrow(int y, __m128i fill) {
    __m128i* const mark = reinterpret_cast<__m128i*>(marks + y * NARROW_LANES);
    const __m128i m = _mm_load_si128(mark);
    _mm_store_si128(mark, _mm_setzero_si128());
    const __m128i none = _mm_cmpeq_epi16(m, _mm_setzero_si128());
    return _mm_or_si128(_mm_and_si128(none, _mm_sub_epi16(fill, splat(257))),
                        _mm_andnot_si128(none, _mm_xor_si128(m, splat(1))));
}

// Down the screen from the group's highest top. Pixels above a pair's top keep what they hold;
// below the group's lowest top every pair is drawn and the old pixels need not be read.
void fill_runs_narrow(std::uint8_t* column, __m128i top) {
    alignas(16) std::int16_t tops[NARROW_LANES];
    _mm_store_si128(reinterpret_cast<__m128i*>(tops), top);
    int highest = NO_TOP, lowest = 0;
    for (const int t : tops) {
        highest = t < highest ? t : highest;
        lowest = t > lowest ? t : lowest;
    }
    __m128i fill = _mm_setzero_si128();
    int y = highest;
    for (; y < lowest; ++y) {
        fill = next_fill_narrow(y, fill);
        __m128i* const pixels = reinterpret_cast<__m128i*>(column + y * platform::SCREEN_WIDTH);
        const __m128i above = _mm_cmpgt_epi16(top, splat(static_cast<unsigned>(y)));
        const __m128i old = _mm_loadu_si128(pixels);
        _mm_storeu_si128(pixels, _mm_or_si128(_mm_and_si128(above, old), _mm_andnot_si128(above, fill)));
    }
    for (; y < ROWS; ++y) {
        fill = next_fill_narrow(y, fill);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(column + y * platform::SCREEN_WIDTH), fill);
    }
}

void draw_narrow(std::uint8_t* screen, const std::int16_t* tilt, std::int16_t horizon_row) {
    for (int first = 0; first < COLUMN_PAIRS; first += NARROW_LANES) {
        const __m128i top = mark_runs_narrow(first, tilt, horizon_row);
        fill_runs_narrow(screen + 2 * first, top);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&render_state.column_top[static_cast<unsigned>(first)]), top);
    }
}

// ---- sixteen column pairs per step, AVX2: the same steps, the cells read a map row at a time ----

#define WIDE __attribute__((target("avx2")))

WIDE inline __m256i splat_wide(unsigned v) { return _mm256_set1_epi16(static_cast<short>(v)); }
WIDE inline __m256i load_wide(const std::uint16_t* p) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

// Every lane's pick from one map row of a window: column c of the window at byte pair 2c, 2c+1
// of its eight-word half, the upper half for the lanes in `upper` if the window is that wide.
WIDE inline __m256i half_row(const std::uint16_t* words) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)));
}

WIDE inline __m256i window_row(const std::uint16_t* base, unsigned row, bool wide, __m256i pick, __m256i upper) {
    const std::uint16_t* line = base + (row & 0xFFu) * CELL_ROW;
    const __m256i got = _mm256_shuffle_epi8(half_row(line), pick);
    if (!wide) return got;
    return _mm256_blendv_epi8(got, _mm256_shuffle_epi8(half_row(line + 8), pick), upper);
}

// The words of the sixteen cells of a slice from pair `first`. Neighbouring pairs sample
// neighbouring points, so the sixteen cells lie in a window of at most sixteen columns and a few
// rows, starting at the cells' smallest column and row: each row of the window is loaded whole
// and every lane picks its column from it with a byte shuffle, instead of sixteen single loads.
WIDE inline __m256i window_words(const std::uint16_t* map, const Slice& s, int first, __m256i sx, __m256i sy) {
    const int last = first + WIDE_LANES - 1;
    const unsigned left = static_cast<std::uint16_t>(s.x0 + (s.step_x < 0 ? last : first) * s.step_x) >> 8;
    const unsigned bottom = static_cast<std::uint16_t>(s.y0 + (s.step_y < 0 ? last : first) * s.step_y) >> 8;
    const __m256i column =
        _mm256_and_si256(_mm256_sub_epi16(_mm256_srli_epi16(sx, 8), splat_wide(left)), splat_wide(0xFF));
    const __m256i row =
        _mm256_and_si256(_mm256_sub_epi16(_mm256_srli_epi16(sy, 8), splat_wide(bottom)), splat_wide(0xFF));
    // Byte pair 2c, 2c+1 of an eight-word half, in each lane's two bytes.
    const __m256i pick = _mm256_add_epi16(
        _mm256_mullo_epi16(_mm256_and_si256(column, splat_wide(7)), splat_wide(0x0202)), splat_wide(0x0100));
    const __m256i upper = _mm256_cmpgt_epi16(column, splat_wide(7));
    const std::uint16_t* base = map + left;
    __m256i words = window_row(base, bottom, s.window_wide, pick, upper);
    __m256i at = _mm256_setzero_si256();
    for (int r = 1; r < s.window_rows; ++r) {
        at = _mm256_add_epi16(at, splat_wide(1));
        const __m256i next = window_row(base, bottom + static_cast<unsigned>(r), s.window_wide, pick, upper);
        words = _mm256_blendv_epi8(words, next, _mm256_cmpeq_epi16(row, at));
    }
    return words;
}

// Each lane's value into its slot of `marks`. Moves from vector to general registers are the
// scarce resource here: the slots leave four to a 64-bit move and the values are stored straight
// out of the vector register.
template <int... LANE>
WIDE inline void scatter_quarter(std::uint64_t slots, __m128i value, std::integer_sequence<int, LANE...>) {
    ((marks[static_cast<std::uint16_t>(slots >> (16 * (LANE & 3)))] =
          static_cast<std::uint16_t>(_mm_extract_epi16(value, LANE))),
     ...);
}

WIDE inline void scatter_wide(__m256i slot, __m256i value) {
    const __m128i slot_low = _mm256_castsi256_si128(slot), slot_high = _mm256_extracti128_si256(slot, 1);
    const __m128i value_low = _mm256_castsi256_si128(value), value_high = _mm256_extracti128_si256(value, 1);
    using First = std::integer_sequence<int, 0, 1, 2, 3>;
    using Second = std::integer_sequence<int, 4, 5, 6, 7>;
    scatter_quarter(static_cast<std::uint64_t>(_mm_cvtsi128_si64(slot_low)), value_low, First{});
    scatter_quarter(static_cast<std::uint64_t>(_mm_extract_epi64(slot_low, 1)), value_low, Second{});
    scatter_quarter(static_cast<std::uint64_t>(_mm_cvtsi128_si64(slot_high)), value_high, First{});
    scatter_quarter(static_cast<std::uint64_t>(_mm_extract_epi64(slot_high, 1)), value_high, Second{});
}

WIDE __m256i mark_runs_wide(int first, const std::int16_t* tilt, std::int16_t horizon_row) {
    const std::uint16_t* cells = CellWords();
    const __m256i lanes = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i offset = _mm256_add_epi16(lanes, splat_wide(static_cast<unsigned>(first - HALF_PAIRS)));
    const __m256i horizon = _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(tilt + first)),
                                             _mm256_set1_epi16(horizon_row));
    const __m256i zero = _mm256_setzero_si256();
    __m256i top = _mm256_set1_epi16(NO_TOP);
    // High above the ground even the highest cell of a near slice can stay below all sixteen
    // tops: such a slice adds nothing here and is passed over. Tops only fall, so a slice passed
    // over for the tops before the slice in front of it is passed over for the tops after it too.
    auto passed_over = [&](const Slice& s) WIDE {
        const __m256i highest = _mm256_max_epi16(_mm256_add_epi16(load_wide(s.highest), horizon), zero);
        return _mm256_movemask_epi8(_mm256_cmpgt_epi16(top, highest)) == 0;
    };
    // The cells of the next slice are read before this slice's rows are known, so that a wrong
    // guess of whether this one shows does not hold up those reads too.
    auto words_of = [&](const Slice& s) WIDE {
        const __m256i sx = _mm256_add_epi16(load_wide(s.x), _mm256_mullo_epi16(offset, load_wide(s.lx)));
        const __m256i sy = _mm256_add_epi16(load_wide(s.y), _mm256_mullo_epi16(offset, load_wide(s.ly)));
        return window_words(cells, s, first, sx, sy);
    };
    __m256i next = passed_over(slices[0]) ? zero : words_of(slices[0]);
    for (int i = 0; i < SLICES; ++i) {
        const Slice& s = slices[i];
        const __m256i word = next;
        if (i + 1 < SLICES && !passed_over(slices[i + 1])) next = words_of(slices[i + 1]);
        if (passed_over(s)) continue;
        const __m256i ground =
            _mm256_mulhi_epu16(_mm256_srli_epi16(_mm256_slli_epi16(word, 8), 2), load_wide(s.reciprocal));
        const __m256i row =
            _mm256_max_epi16(_mm256_add_epi16(_mm256_sub_epi16(load_wide(s.eye), ground), horizon), zero);
        const __m256i shows = _mm256_cmpgt_epi16(top, row);
        if (_mm256_movemask_epi8(shows) == 0) continue;
        top = _mm256_min_epi16(row, top);
        const __m256i start = _mm256_blendv_epi8(splat_wide(ROWS), row, shows);
        const __m256i colour =
            _mm256_or_si256(_mm256_and_si256(word, splat_wide(0xFF00u)), _mm256_srli_epi16(word, 8));
        scatter_wide(_mm256_add_epi16(_mm256_slli_epi16(start, 4), lanes), _mm256_xor_si256(colour, splat_wide(1)));
    }
    return top;
}

WIDE inline __m256i next_fill_wide(int y, __m256i fill) {
    __m256i* const mark = reinterpret_cast<__m256i*>(marks + y * WIDE_LANES);
    const __m256i m = _mm256_load_si256(mark);
    _mm256_store_si256(mark, _mm256_setzero_si256());
    const __m256i none = _mm256_cmpeq_epi16(m, _mm256_setzero_si256());
    return _mm256_blendv_epi8(_mm256_xor_si256(m, splat_wide(1)), _mm256_sub_epi16(fill, splat_wide(257)), none);
}

// The smallest of sixteen values 0..65535, and the largest.
WIDE inline int smallest(__m256i v) {
    return _mm_extract_epi16(
        _mm_minpos_epu16(_mm_min_epu16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1))), 0);
}
WIDE inline int largest(__m256i v) { return 0xFFFF - smallest(_mm256_xor_si256(v, _mm256_set1_epi16(-1))); }

// Down the screen from the group's highest top, or from higher up where the sky is to be erased
// (rows from `old` down to `last`): erasing as part of the scan leaves the same pixels as erasing
// first, since the landscape covers whatever of the erased rows lies below the new tops. Pixels
// above a pair's top keep what they hold unless erased; below the group's lowest top every pair
// is drawn and the old pixels need not be read.
WIDE void fill_runs_wide(std::uint8_t* column, __m256i top, __m256i old, __m256i last) {
    const int lowest = largest(top);
    const __m256i erased = _mm256_cmpgt_epi16(last, old);
    int y = std::min(smallest(top), smallest(_mm256_blendv_epi8(splat_wide(ROWS), old, erased)));
    __m256i fill = _mm256_setzero_si256();
    for (; y < lowest; ++y) {
        fill = next_fill_wide(y, fill);
        __m256i* const pixels = reinterpret_cast<__m256i*>(column + y * platform::SCREEN_WIDTH);
        const __m256i row = splat_wide(static_cast<unsigned>(y));
        const __m256i sky = _mm256_andnot_si256(_mm256_cmpgt_epi16(old, row), _mm256_cmpgt_epi16(last, row));
        const __m256i kept = _mm256_andnot_si256(sky, _mm256_loadu_si256(pixels));
        _mm256_storeu_si256(pixels, _mm256_blendv_epi8(fill, kept, _mm256_cmpgt_epi16(top, row)));
    }
    for (; y < ROWS; ++y) {
        fill = next_fill_wide(y, fill);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(column + y * platform::SCREEN_WIDTH), fill);
    }
}

WIDE void draw_wide(std::uint8_t* screen, const std::int16_t* tilt, std::int16_t horizon_row) {
    RenderState& r = render_state;
    for (int first = 0; first < COLUMN_PAIRS; first += WIDE_LANES) {
        __m256i* const tops = reinterpret_cast<__m256i*>(&r.column_top[static_cast<unsigned>(first)]);
        __m256i* const previous = reinterpret_cast<__m256i*>(&r.previous_column_top[static_cast<unsigned>(first)]);
        const __m256i old = _mm256_loadu_si256(previous), last = _mm256_loadu_si256(tops);
        const __m256i top = mark_runs_wide(first, tilt, horizon_row);
        fill_runs_wide(screen + 2 * first, top, old, last);
        _mm256_storeu_si256(previous, last);
        _mm256_storeu_si256(tops, top);
    }
}

#undef WIDE

}  // namespace

bool use_wide_lanes(bool on) {
    wide = on && avx2();
    return wide;
}

void reset_render() {
    render_state.camera = Camera{};
    render_state.column_top.fill(NO_TOP);
    render_state.previous_column_top.fill(0);
    render_state.depth_rows.fill(0);
    std::memset(marks, 0, sizeof marks);
    maps_changed();
}

void render_landscape() {
    RenderState& r = render_state;
    Camera& cam = r.camera;
    std::uint8_t* screen = platform::screen();

    if (!wide) erase_sky(screen);  // the wide path erases as it fills
    for (unsigned d = 0; d < DEPTH_ENTRIES; ++d)
        r.depth_rows[d] =
            static_cast<std::uint16_t>((static_cast<std::uint32_t>(render3d::ReciprocalTable[d]) * cam.altitude) >> 16);
    const render3d::SinCos sc = render3d::sin_cos(cam.heading);
    cam.heading_sin = sc.sin;
    cam.heading_cos = sc.cos;

    // The banked horizon: one row of the product table, zero everywhere at level flight.
    const std::int16_t* tilt = &render3d::ProductTable[static_cast<unsigned>(cam.bank >> 2) * render3d::PRODUCT_COLUMNS];

    set_slices(r);
    if (wide)
        draw_wide(screen, tilt, cam.horizon_row);
    else
        draw_narrow(screen, tilt, cam.horizon_row);
}

}  // namespace landscape
