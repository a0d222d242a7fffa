#include "render3d/raster_avx2.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/pc.h"
#include "render3d/draw.h"
#include "render3d/math.h"
#include "render3d/object.h"
#include "render3d/transform.h"

// Every function below is compiled for AVX2 and only ever called once supported() has said yes;
// nothing here is inline in a header, so no AVX2 code can stand in for a portable one.
#define AVX2 __attribute__((target("avx2")))

namespace render3d::avx2 {

// The tables are read with 32-bit gathers, so their layouts are part of the code.
static_assert(sizeof(ExtentEntry) == 4 && offsetof(ExtentEntry, last) == 2);
static_assert(sizeof(ProjectedVertex) == 6 && offsetof(ProjectedVertex, sy) == 2 &&
              offsetof(ProjectedVertex, shade) == 4);
static_assert(sizeof(FaceShade) == 12 && offsetof(FaceShade, tile_u) == 8 && offsetof(FaceShade, tile_v) == 10);
static_assert(sizeof(ObjectData::projected_corners) == FACE_COUNT * 6);
// A texel is the top byte of the word that ends on it, so the reads start three bytes early.
static_assert(offsetof(ObjectData, texture) >= 3);
static_assert(TEXTURE_WIDTH == 256 && TEXTURE_HEIGHT == 64);

bool supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

namespace {

constexpr int WIDTH = platform::SCREEN_WIDTH;
constexpr int HEIGHT = platform::SCREEN_HEIGHT;
constexpr int LANES = 8;
constexpr int NEVER = 1 << 20;  // a row count no triangle reaches
constexpr int SCALAR_TEXELS = 8;    // spans up to this long fetch their texels one by one

using V = __m256i;

AVX2 inline V splat(int v) { return _mm256_set1_epi32(v); }
AVX2 inline V add(V a, V b) { return _mm256_add_epi32(a, b); }
AVX2 inline V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
AVX2 inline V mul(V a, V b) { return _mm256_mullo_epi32(a, b); }
AVX2 inline V band(V a, V b) { return _mm256_and_si256(a, b); }
AVX2 inline V bor(V a, V b) { return _mm256_or_si256(a, b); }
AVX2 inline V andnot(V a, V b) { return _mm256_andnot_si256(a, b); }  // b without a
AVX2 inline V gt(V a, V b) { return _mm256_cmpgt_epi32(a, b); }
AVX2 inline V eq(V a, V b) { return _mm256_cmpeq_epi32(a, b); }
AVX2 inline V sel(V m, V a, V b) { return _mm256_blendv_epi8(b, a, m); }
AVX2 inline V vmin(V a, V b) { return _mm256_min_epi32(a, b); }
AVX2 inline V vmax(V a, V b) { return _mm256_max_epi32(a, b); }
AVX2 inline V ramp() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
AVX2 inline V low16(V v) { return _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16); }
AVX2 inline V low8(V v) { return _mm256_srai_epi32(_mm256_slli_epi32(v, 24), 24); }
AVX2 inline V load(const std::int32_t* p) { return _mm256_load_si256(reinterpret_cast<const V*>(p)); }
AVX2 inline void store(std::int32_t* p, V v) { _mm256_store_si256(reinterpret_cast<V*>(p), v); }
// 32 bits from each lane's byte offset.
AVX2 inline V gather(const void* base, V offset) {
    return _mm256_i32gather_epi32(static_cast<const int*>(base), offset, 1);
}
// One bit per lane, bit 4k for lane k: enough to test and to walk through the lanes.
constexpr unsigned ALL_LANES = 0x11111111u;
AVX2 inline unsigned lane_bits(V m) { return static_cast<unsigned>(_mm256_movemask_epi8(m)) & ALL_LANES; }
inline int lane_of(unsigned bits) { return __builtin_ctz(bits) >> 2; }
// One bit per lane, bit k for lane k.
AVX2 inline unsigned lane_mask(V m) {
    unsigned b = lane_bits(m);
    b = (b | (b >> 3)) & 0x03030303u;
    b = (b | (b >> 6)) & 0x000F000Fu;
    return (b | (b >> 12)) & 0xFFu;
}

// trunc(n * 256 / d) for d >= 1, as the portable filler divides.
inline std::int32_t divide_one(const std::int16_t* table, std::int32_t n, std::int32_t d) {
    if (static_cast<std::uint32_t>(n + 128) < 256u && d <= 127) return table[((n + 128) << 7) + d];
    return n * 256 / d;
}

// Within the DivisionTable's domain (n in -128..127, d in 1..127) trunc(n * 256 / d) is also
// |n| * 256 * R >> s with R = ceil(2^s / d), s = 16 + k for the least k with d <= 2^(k+1): the
// error R * d - 2^s stays below d, too little to reach the next multiple of d for any
// |n| * 256 <= 32768, and the product stays below 2^32. One entry serves every quotient by d.
struct ReciprocalTable {
    std::uint32_t entry[128];  // R | s << 24; entry 0 unused
};
constexpr ReciprocalTable make_reciprocal_table() {
    ReciprocalTable t{};
    for (std::uint32_t d = 1; d < 128; ++d) {
        std::uint32_t k = 0;
        while ((1u << (k + 1)) < d) ++k;
        t.entry[d] = ((1u << (16 + k)) + d - 1) / d | (16 + k) << 24;
    }
    return t;
}
constexpr ReciprocalTable RECIPROCALS = make_reciprocal_table();

// The reciprocal entries of the divisors d (anything for d outside 1..127).
AVX2 inline V reciprocals(V d) {
    const V index = vmin(vmax(d, splat(1)), splat(127));
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(RECIPROCALS.entry), index, 4);
}

// trunc(n * 256 / d) on the lanes of `need`, exactly as the portable filler divides (the table
// inside its domain, a division beyond it), given the divisors' reciprocal entries r. Other
// lanes get anything.
AVX2 __attribute__((always_inline)) inline V quotients(V n, V d, V r, V need) {
    const V outside = bor(bor(gt(splat(-128), n), gt(n, splat(127))), bor(gt(d, splat(127)), gt(splat(1), d)));
    const V magnitude = _mm256_slli_epi32(_mm256_abs_epi32(n), 8);
    const V q = _mm256_sign_epi32(
        _mm256_srlv_epi32(mul(magnitude, band(r, splat(0x1FFFF))), _mm256_srli_epi32(r, 24)), n);
    const unsigned beyond = lane_bits(band(outside, need));
    if (!beyond) return q;
    alignas(32) std::int32_t ns[LANES], ds[LANES], qs[LANES];
    store(ns, n);
    store(ds, d);
    store(qs, q);
    for (unsigned b = beyond; b; b &= b - 1) {
        const int k = lane_of(b);
        if (ds[k] >= 1) qs[k] = ns[k] * 256 / ds[k];
    }
    return load(qs);
}

// For each set of lanes, their numbers in order, four bits each.
struct PackTable {
    std::uint32_t order[256];
};
constexpr PackTable make_pack_table() {
    PackTable t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned n = 0;
        for (unsigned k = 0; k < 8; ++k)
            if (m >> k & 1) t.order[m] |= k << (4 * n++);
    }
    return t;
}
constexpr PackTable PACK = make_pack_table();

// Up to eight triangles, one per lane.
template <int N>
struct Triangles {
    V x[3], y[3], a[N][3];
};

AVX2 inline void rotate(V t1, V t2, V (&q)[3]) {
    const V q0 = sel(t1, q[1], sel(t2, q[2], q[0]));
    const V q1 = sel(t1, q[2], sel(t2, q[0], q[1]));
    const V q2 = sel(t1, q[0], sel(t2, q[1], q[2]));
    q[0] = q0, q[1] = q1, q[2] = q2;
}

// Which corner goes first in each lane: the second (t1), the third (t2) or, neither set, the
// first; the attributes follow the positions with rotate().
struct Order {
    V t1, t2;
};

template <int N>
AVX2 inline void rotate(const Order& o, Triangles<N>& c) {
    for (int i = 0; i < N; ++i) rotate(o.t1, o.t2, c.a[i]);
}

// Clamp, order and cull as the portable filler does, on eight lanes, from the positions alone;
// returns the lanes (one bit each) that draw something, their positions clamped and ordered,
// and the order for their attributes.
template <int N>
AVX2 unsigned visible(Triangles<N>& c, V live, const std::int16_t* table, Order& order) {
    V(&x)[3] = c.x;
    V(&y)[3] = c.y;
    for (int k = 0; k < 3; ++k) {
        x[k] = vmin(vmax(x[k], splat(0)), splat(WIDTH - 1));
        y[k] = vmin(vmax(y[k], splat(0)), splat(HEIGHT - 1));
    }
    const V same = bor(bor(band(eq(x[0], x[1]), eq(y[0], y[1])), band(eq(x[1], x[2]), eq(y[1], y[2]))),
                       band(eq(x[0], x[2]), eq(y[0], y[2])));
    live = andnot(same, live);

    // Rotate until the topmost-leftmost corner comes first.
    const V k0 = bor(_mm256_slli_epi32(y[0], 16), x[0]);
    const V k1 = bor(_mm256_slli_epi32(y[1], 16), x[1]);
    const V k2 = bor(_mm256_slli_epi32(y[2], 16), x[2]);
    const V t1 = band(gt(k0, k1), gt(k2, k1));
    const V t2 = andnot(t1, band(gt(k0, k2), gt(k1, k2)));
    rotate(t1, t2, x);
    rotate(t1, t2, y);
    order = {t1, t2};

    const V flat = eq(y[0], y[1]);
    const V height = sub(vmax(y[1], y[2]), y[0]);
    const V cull = bor(andnot(flat, bor(eq(y[0], y[2]), andnot(gt(x[1], x[2]), eq(y[1], y[2])))),
                       gt(splat(2), height));
    live = andnot(cull, live);

    // The upper edges' 8.8 slopes sL = trunc(256 nL / dL) and sR, compared: sL > sR culls.
    // The exact slopes' difference, 256 (nL dR - nR dL) / (dL dR), settles it unless it lies
    // strictly between 0 and 2; only then are the quotients worked out.
    const V sloped = andnot(bor(flat, eq(y[1], y[2])), live);
    const V nL = sub(x[2], x[0]), dL = sub(y[2], y[0]);
    const V nR = sub(x[1], x[0]), dR = sub(y[1], y[0]);
    const V D = _mm256_slli_epi32(sub(mul(nL, dR), mul(nR, dL)), 8);
    const V P2 = _mm256_slli_epi32(mul(dL, dR), 1);
    V back = band(sloped, gt(D, sub(P2, splat(1))));
    if (const unsigned unsure = lane_bits(band(sloped, band(gt(D, splat(0)), gt(P2, D))))) {
        alignas(32) std::int32_t n0[LANES], d0[LANES], n1[LANES], d1[LANES], out[LANES];
        store(n0, nL), store(d0, dL), store(n1, nR), store(d1, dR), store(out, back);
        for (unsigned b = unsure; b; b &= b - 1) {
            const int k = lane_of(b);
            if (divide_one(table, n0[k], d0[k]) > divide_one(table, n1[k], d1[k])) out[k] = -1;
        }
        back = load(out);
    }
    return lane_mask(andnot(back, live));
}

// Triangles that visible() kept, waiting to be set up eight at a time, in the order given:
// lanes 0 .. count - 1 of each vector.
template <int N>
struct Queue {
    Triangles<N> waiting;
    int count;

    // Appends `lanes` of c; when that fills all eight lanes, moves them to `full`, keeps the
    // rest and returns true.
    AVX2 bool push(const Triangles<N>& c, unsigned lanes, Triangles<N>& full) {
        const V order = band(_mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(PACK.order[lanes])),
                                               _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28)),
                             splat(7));
        const V mine = gt(splat(count), ramp());  // lanes already taken
        const V into = _mm256_permutevar8x32_epi32(order, sub(ramp(), splat(count)));  // new lane k: kept lane k - count
        const int total = count + __builtin_popcount(lanes);
        const bool filled = total >= LANES;
        const V rest = _mm256_permutevar8x32_epi32(order, add(ramp(), splat(LANES - count)));
        for (int k = 0; k < 3; ++k) {
            merge(waiting.x[k], c.x[k], mine, into, rest, filled, full.x[k]);
            merge(waiting.y[k], c.y[k], mine, into, rest, filled, full.y[k]);
            for (int i = 0; i < N; ++i) merge(waiting.a[i][k], c.a[i][k], mine, into, rest, filled, full.a[i][k]);
        }
        count = filled ? total - LANES : total;
        return filled;
    }
    AVX2 static void merge(V& q, V v, V mine, V into, V rest, bool filled, V& full) {
        const V merged = sel(mine, q, _mm256_permutevar8x32_epi32(v, into));
        if (filled) {
            full = merged;
            q = _mm256_permutevar8x32_epi32(v, rest);
        } else {
            q = merged;
        }
    }
};

// What the rows need of each triangle, one lane each: its three edges as x = x + j * dx (8.8,
// from the top corner's column) and the same for each attribute, j counting rows from the top.
// The left and right edges run from the top; the side named by `left_turns` takes the lower
// edge from row `turn` on (never, without a middle corner), its attributes carrying on.
template <int N>
struct Walk {
    struct Edge {
        alignas(32) std::int32_t x[LANES], dx[LANES];
        alignas(32) std::int32_t a[N][LANES], da[N][LANES];
    };
    alignas(32) std::int32_t x0[LANES], y0[LANES], rows[LANES], apex[LANES], turn[LANES], left_turns[LANES];
    Edge left, right, lower;
};

// The edge set-up of the portable filler for eight ordered triangles that draw.
template <int N>
AVX2 void set_up(const Triangles<N>& c, Walk<N>& w) {
    const V(&x)[3] = c.x;
    const V(&y)[3] = c.y;
    const V all = splat(-1);
    const V flat = eq(y[0], y[1]);
    // Left edge P0 -> P2; right edge P1 -> P2 on a flat top, else P0 -> P1.
    const V right_from_x = sel(flat, x[1], x[0]), right_from_y = sel(flat, y[1], y[0]);
    const V left_h = sub(y[2], y[0]);
    const V right_h = sub(sel(flat, y[2], y[1]), right_from_y);
    const V rL = reciprocals(left_h), rR = reciprocals(right_h);
    const V qL = quotients(sub(x[2], x[0]), left_h, rL, all);
    const V qR = quotients(sub(sel(flat, x[2], x[1]), right_from_x), right_h, rR, all);

    // The side that holds the middle corner turns onto the edge from it to the bottom corner.
    const V left_bent = andnot(flat, gt(y[1], y[2]));
    const V right_bent = andnot(flat, gt(y[2], y[1]));
    const V bent = bor(left_bent, right_bent);
    const V mid_x = sel(left_bent, x[2], x[1]), mid_y = sel(left_bent, y[2], y[1]);
    const V low_h = sub(sel(left_bent, y[1], y[2]), mid_y);
    const V rB = reciprocals(low_h);
    const V qB = quotients(sub(sel(left_bent, x[1], x[2]), mid_x), low_h, rB, bent);
    const V left_turn = sub(y[2], y[0]), right_turn = sub(y[1], y[0]);  // rows down to the middle corner

    store(w.x0, x[0]);
    store(w.y0, y[0]);
    store(w.rows, sub(vmax(y[1], y[2]), y[0]));
    store(w.apex, andnot(bor(flat, bor(eq(x[0], splat(0)), eq(x[0], splat(WIDTH - 1)))), all));
    const V turn = sel(left_bent, left_turn, right_turn);
    store(w.turn, sel(bent, add(turn, splat(1)), splat(NEVER)));
    store(w.left_turns, left_bent);

    store(w.left.x, splat(0));
    store(w.left.dx, qL);
    store(w.right.x, band(flat, _mm256_slli_epi32(sub(x[1], x[0]), 8)));
    store(w.right.dx, qR);
    store(w.lower.x, sub(_mm256_slli_epi32(sub(mid_x, x[0]), 8), mul(turn, qB)));
    store(w.lower.dx, qB);
    for (int i = 0; i < N; ++i) {
        const V* a = c.a[i];
        const V right_from_a = sel(flat, a[1], a[0]);
        const V dL = quotients(low8(sub(a[2], a[0])), left_h, rL, all);
        const V dR = quotients(low8(sub(sel(flat, a[2], a[1]), right_from_a)), right_h, rR, all);
        const V dB = quotients(low8(sub(sel(left_bent, a[1], a[2]), sel(left_bent, a[2], a[1]))), low_h, rB, bent);
        const V startL = _mm256_slli_epi32(a[0], 8), startR = _mm256_slli_epi32(right_from_a, 8);
        store(w.left.a[i], startL);
        store(w.left.da[i], dL);
        store(w.right.a[i], startR);
        store(w.right.da[i], dR);
        // Where the turning side's first piece leaves the attribute at the turn.
        store(w.lower.a[i], add(sel(left_bent, startL, startR), mul(turn, sub(sel(left_bent, dL, dR), dB))));
        store(w.lower.da[i], dB);
    }
}

// The Texture twice more, as the span writer looks it up 16 texels at a time: by rows, each
// row followed by its first 16 columns again, and by columns, each followed by its first 16
// rows again, so that 16 texels from any column or row wrap as the Texture does.
constexpr int ROW_STRIDE = TEXTURE_WIDTH + 16, COLUMN_STRIDE = TEXTURE_HEIGHT + 16;
struct TextureLines {
    std::uint8_t rows[TEXTURE_HEIGHT][ROW_STRIDE];
    std::uint8_t columns[TEXTURE_WIDTH][COLUMN_STRIDE];
};
TextureLines texture_lines;

// Where the triangles go.
struct Target {
    std::uint8_t* screen;
    const std::int16_t* table;
    ExtentEntry* record;
    const ExtentEntry* clip;
    bool clip_enabled;
};

// The largest lane, in every lane.
AVX2 inline V hmax(V v) {
    v = vmax(v, _mm256_permute2x128_si256(v, v, 1));
    v = vmax(v, _mm256_shuffle_epi32(v, 0x4E));
    return vmax(v, _mm256_shuffle_epi32(v, 0xB1));
}

// An attribute's integer part, 0..255.
AVX2 inline V whole(V a) { return band(_mm256_srli_epi32(a, 8), splat(0xFF)); }

// One edge of the eight triangles: x and the attributes at the rows j.
template <int N>
struct EdgeAt {
    V x, a[N];
    AVX2 EdgeAt(const typename Walk<N>::Edge& e, V j) {
        x = add(load(e.x), mul(j, load(e.dx)));
        for (int i = 0; i < N; ++i) a[i] = add(load(e.a[i]), mul(j, load(e.da[i])));
    }
    AVX2 void advance(const typename Walk<N>::Edge& e) {
        x = add(x, load(e.dx));
        for (int i = 0; i < N; ++i) a[i] = add(a[i], load(e.da[i]));
    }
};

// The same edge of one triangle (lane k) on eight rows j.
template <int N>
struct EdgeRows {
    V x, a[N];
    AVX2 EdgeRows(const typename Walk<N>::Edge& e, int k, V j) {
        x = add(splat(e.x[k]), mul(j, splat(e.dx[k])));
        for (int i = 0; i < N; ++i) a[i] = add(splat(e.a[i][k]), mul(j, splat(e.da[i][k])));
    }
};

// Spans of one row per lane: where they start on the Screen, how many pixels, the row, and per
// attribute its start and step (8.8).
template <int N>
struct SpanLanes {
    alignas(32) std::int32_t at[LANES], count[LANES], row[LANES];
    alignas(32) std::int32_t value[N][LANES], step[N][LANES];
};

// Cuts the spans a..e-1 of the rows against their clip entries c; returns the lanes left.
AVX2 inline V clip_spans(V c, V& a, V& e, V valid) {
    const V S = band(c, splat(0xFFFF)), E = _mm256_srli_epi32(c, 16);
    const V clear = andnot(gt(E, a), splat(-1));               // E <= a: all of it
    const V inside = andnot(bor(clear, gt(S, a)), splat(-1));  // S <= a < E: from E on
    const V into = andnot(bor(clear, inside), gt(e, S));       // a < S < e
    const V both = band(into, gt(e, E));                       // sticks out on both sides
    a = sel(inside, E, a);
    e = sel(andnot(both, into), S, e);
    return band(andnot(both, valid), gt(e, a));
}

// Fills `out` from the lanes' spans (left..left+width-1 on `row`, attributes running from
// `left` to `right`); returns the lanes that draw.
template <int N>
AVX2 V spans(const V (&left)[N], const V (&right)[N], V l, V width, V row, V valid, const Target& t,
             SpanLanes<N>& out) {
    V a = add(add(_mm256_slli_epi32(row, 8), _mm256_slli_epi32(row, 6)), l);
    V e = add(a, width);
    if (t.clip_enabled) valid = clip_spans(gather(t.clip, _mm256_slli_epi32(row, 2)), a, e, valid);
    const V count = sub(e, a);
    const V stepping = band(valid, gt(count, splat(1)));  // a single pixel never uses its step
    const V by_width = reciprocals(width);
    for (int i = 0; i < N; ++i) {
        store(out.value[i], _mm256_slli_epi32(left[i], 8));
        store(out.step[i], band(stepping, quotients(low8(sub(right[i], left[i])), width, by_width, stepping)));
    }
    store(out.at, a);
    store(out.count, count);
    store(out.row, row);
    return valid;
}

// Records and writes lane `lane` of `s`.
template <class Pixels>
AVX2 inline void write_span(const SpanLanes<Pixels::N>& s, int lane, const Target& t) {
    constexpr int N = Pixels::N;
    const int from = s.at[lane], many = s.count[lane], to = from + many;
    ExtentEntry& entry = t.record[s.row[lane]];
    const int first = entry.first, last = entry.last;
    entry.first = static_cast<std::uint16_t>(from < first ? from : first);
    entry.last = static_cast<std::uint16_t>(to > last ? to : last);
    std::int32_t v[N], st[N];
    for (int i = 0; i < N; ++i) v[i] = s.value[i][lane], st[i] = s.step[i][lane];
    Pixels::write(t.screen + from, many, v, st);
}

// Triangles of up to eight rows, all at once, one per lane and row after row; their spans are
// kept, with each lane's drawn rows as bits, and written afterwards triangle after triangle in
// write_short.
template <int N>
struct ShortRows {
    SpanLanes<N> row[LANES];
    alignas(32) std::int32_t drawn[LANES];
};

template <int N>
AVX2 void walk_short(const Walk<N>& w, V lanes, int rows, const Target& t, ShortRows<N>& out) {
    EdgeAt<N> L(w.left, splat(0)), R(w.right, splat(0)), B(w.lower, splat(0));
    const V turn = load(w.turn), left_turns = load(w.left_turns), x0 = load(w.x0), y0 = load(w.y0);
    const V height = load(w.rows);
    // The top row of a triangle without a flat top is the one pixel left of its corner.
    V shift = load(w.apex);
    V drawn = splat(0);
    for (int j = 0; j < rows; ++j) {
        const V J = splat(j);
        const V turned = andnot(gt(turn, J), splat(-1));
        const V lower_left = band(turned, left_turns), lower_right = andnot(left_turns, turned);
        V left[N], right[N];
        for (int i = 0; i < N; ++i) {
            left[i] = whole(sel(lower_left, B.a[i], L.a[i]));
            right[i] = whole(sel(lower_right, B.a[i], R.a[i]));
        }
        const V l = add(add(x0, _mm256_srai_epi32(sel(lower_left, B.x, L.x), 8)), shift);
        const V r = add(x0, _mm256_srai_epi32(sel(lower_right, B.x, R.x), 8));
        const V width = sub(r, l);
        const V here = band(lanes, gt(height, J));
        const V valid = band(here, gt(width, splat(0)));
        drawn = bor(drawn, band(spans(left, right, l, width, band(here, add(y0, J)), valid, t, out.row[j]), splat(1 << j)));
        shift = splat(0);
        L.advance(w.left);
        R.advance(w.right);
        B.advance(w.lower);
    }
    store(out.drawn, drawn);
}

template <class Pixels>
AVX2 void write_short(const ShortRows<Pixels::N>& s, int k, const Target& t) {
    for (unsigned rows = static_cast<unsigned>(s.drawn[k]); rows; rows &= rows - 1)
        write_span<Pixels>(s.row[__builtin_ctz(rows)], k, t);
}

// A taller triangle (lane k), eight rows at a time; the rows' table entries lie side by side.
template <class Pixels>
AVX2 void draw_tall(const Walk<Pixels::N>& w, int k, const Target& t) {
    constexpr int N = Pixels::N;
    const int y0 = w.y0[k], rows = w.rows[k];
    const V x0 = splat(w.x0[k]), turn = splat(w.turn[k]), vrows = splat(rows), vy0 = splat(y0);
    const bool left_turns = w.left_turns[k] != 0;
    const V apex = splat(w.apex[k]);
    SpanLanes<N> s;
    for (int done = 0; done < rows;) {
        // The group's eight table entries stay inside the 200 rows; rows done already are left out.
        int base = done;
        if (y0 + base > HEIGHT - LANES) base = HEIGHT - LANES - y0;
        const V j = add(splat(base), ramp());
        const EdgeRows<N> L(w.left, k, j), R(w.right, k, j), B(w.lower, k, j);
        const V turned = andnot(gt(turn, j), splat(-1));
        const V lower_left = left_turns ? turned : splat(0), lower_right = left_turns ? splat(0) : turned;
        V left[N], right[N];
        for (int i = 0; i < N; ++i) {
            left[i] = whole(sel(lower_left, B.a[i], L.a[i]));
            right[i] = whole(sel(lower_right, B.a[i], R.a[i]));
        }
        const V l = add(add(x0, _mm256_srai_epi32(sel(lower_left, B.x, L.x), 8)), band(eq(j, splat(0)), apex));
        const V r = add(x0, _mm256_srai_epi32(sel(lower_right, B.x, R.x), 8));
        const V width = sub(r, l);
        const V valid = band(band(gt(width, splat(0)), gt(vrows, j)), gt(j, splat(done - 1)));
        const V row = add(vy0, j);
        const int g = y0 + base;
        done = base + LANES;

        V a = add(add(_mm256_slli_epi32(row, 8), _mm256_slli_epi32(row, 6)), l);
        V e = add(a, width);
        V drawn = valid;
        if (t.clip_enabled)
            drawn = clip_spans(_mm256_loadu_si256(reinterpret_cast<const V*>(t.clip + g)), a, e, valid);
        const unsigned bits = lane_bits(drawn);
        if (!bits) continue;
        ExtentEntry* rec = t.record + g;
        const V old = _mm256_loadu_si256(reinterpret_cast<const V*>(rec));
        const V first = band(old, splat(0xFFFF)), last = _mm256_srli_epi32(old, 16);
        _mm256_storeu_si256(reinterpret_cast<V*>(rec),
                            bor(sel(drawn, vmin(first, a), first), _mm256_slli_epi32(sel(drawn, vmax(last, e), last), 16)));
        const V count = sub(e, a);
        const V stepping = band(drawn, gt(count, splat(1)));  // a single pixel never uses its step
        const V by_width = reciprocals(width);
        for (int i = 0; i < N; ++i) {
            store(s.value[i], _mm256_slli_epi32(left[i], 8));
            store(s.step[i], band(stepping, quotients(low8(sub(right[i], left[i])), width, by_width, stepping)));
        }
        store(s.at, a);
        store(s.count, count);
        for (unsigned b = bits; b; b &= b - 1) {
            const int lane = lane_of(b);
            std::int32_t v[N], st[N];
            for (int i = 0; i < N; ++i) v[i] = s.value[i][lane], st[i] = s.step[i][lane];
            Pixels::write(t.screen + s.at[lane], s.count[lane], v, st);
        }
    }
}

// Every row of the lanes' triangles, triangle after triangle.
template <class Pixels>
AVX2 void draw_triangles(const Walk<Pixels::N>& w, unsigned lanes, const Target& t) {
    const V rows = load(w.rows);
    const V live = gt(_mm256_and_si256(_mm256_srlv_epi32(splat(static_cast<int>(lanes)), ramp()), splat(1)), splat(0));
    if constexpr (!Pixels::WALK_SHORT_TOGETHER) {
        for (unsigned b = lanes; b; b &= b - 1) draw_tall<Pixels>(w, __builtin_ctz(b), t);
        return;
    } else {
        const V short_lanes = band(live, gt(splat(LANES + 1), rows));
        const unsigned shorts = lane_mask(short_lanes);
        ShortRows<Pixels::N> s;
        if (shorts) {
            const int most = _mm256_cvtsi256_si32(hmax(band(short_lanes, rows)));
            walk_short(w, short_lanes, most, t, s);
        }
        for (unsigned b = lanes; b; b &= b - 1) {
            const int k = __builtin_ctz(b);
            if (shorts >> k & 1)
                write_short<Pixels>(s, k, t);
            else
                draw_tall<Pixels>(w, k, t);
        }
    }
}

// Takes triangles eight at a time, keeps those that draw and draws them, in order, once eight
// have gathered or at the end.
template <class Pixels>
struct Filler {
    static constexpr int N = Pixels::N;
    Target t;
    Queue<N> queue{};

    // Takes `lanes` (one bit each) of c, which visible() kept.
    AVX2 void add(const Triangles<N>& c, unsigned lanes) {
        Triangles<N> full;
        if (queue.push(c, lanes, full)) draw(full, 0xFF);
    }
    AVX2 void finish() {
        if (queue.count) draw(queue.waiting, (1u << queue.count) - 1);
        queue.count = 0;
    }
    AVX2 void draw(const Triangles<N>& c, unsigned lanes) {
        Walk<N> w;
        set_up(c, w);
        draw_triangles<Pixels>(w, lanes, t);
    }
};

AVX2 inline __m128i byte_mask(int count) {
    return _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(count)),
                          _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

struct GouraudPixels {
    static constexpr int N = 1;
    // One shade is cheap to walk and to write: short triangles gain nothing from being walked
    // together, and drawing each by itself saves the rows' scattered extent entries.
    static constexpr bool WALK_SHORT_TOGETHER = false;
    // Sixteen 8.8 shades at a time; the last group keeps the bytes past the span as they were.
    AVX2 static void write(std::uint8_t* dst, int count, const std::int32_t* value, const std::int32_t* step) {
        if (count == 1) {
            dst[0] = static_cast<std::uint8_t>(value[0] >> 8);
            return;
        }
        const V s = _mm256_set1_epi16(static_cast<short>(step[0]));
        V v = _mm256_add_epi16(_mm256_set1_epi16(static_cast<short>(value[0])),
                               _mm256_mullo_epi16(_mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), s));
        const V advance = _mm256_slli_epi16(s, 4);
        for (;;) {
            const V whole = _mm256_srli_epi16(v, 8);
            const __m128i px = _mm_packus_epi16(_mm256_castsi256_si128(whole), _mm256_extracti128_si256(whole, 1));
            __m128i* p = reinterpret_cast<__m128i*>(dst);
            if (count < 16) {
                _mm_storeu_si128(p, _mm_blendv_epi8(_mm_loadu_si128(p), px, byte_mask(count)));
                return;
            }
            _mm_storeu_si128(p, px);
            if ((count -= 16) == 0) return;
            dst += 16;
            v = _mm256_add_epi16(v, advance);
        }
    }
};

struct TexturedPixels {
    static constexpr int N = 2;
    static constexpr bool WALK_SHORT_TOGETHER = true;

    // Eight texels at a time, gathered; as above for the bytes past the span.
    AVX2 static void gather_texels(std::uint8_t* dst, int count, std::int32_t u0, std::int32_t v0, std::int32_t du0,
                                   std::int32_t dv0) {
        const std::uint8_t* texture = object.texture.data();
        const V du = splat(du0), dv = splat(dv0);
        V u = add(splat(u0), mul(ramp(), du));
        V v = add(splat(v0), mul(ramp(), dv));
        const V advance_u = _mm256_slli_epi32(du, 3), advance_v = _mm256_slli_epi32(dv, 3);
        // Byte 3 of each word, to the low eight bytes.
        const V pick = _mm256_setr_epi8(3, 7, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                        3, 7, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        const V join = _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1);
        for (;;) {
            // Row (wrapped inside the Texture) * 256 + column.
            const V texel = bor(band(v, splat((TEXTURE_HEIGHT - 1) << 8)), band(_mm256_srli_epi32(u, 8), splat(0xFF)));
            const V words = gather(texture, sub(texel, splat(3)));
            const __m128i px = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, pick), join));
            __m128i* p = reinterpret_cast<__m128i*>(dst);
            if (count < 8) {
                _mm_storel_epi64(p, _mm_blendv_epi8(_mm_loadl_epi64(p), px, byte_mask(count)));
                return;
            }
            _mm_storel_epi64(p, px);
            if ((count -= 8) == 0) return;
            dst += 8;
            u = add(u, advance_u);
            v = add(v, advance_v);
        }
    }

    // Along a span the integer parts of u and v move one way only, so a piece's first and last
    // pixels bound the columns and rows it reads. When both are at most 16, each of the fewer
    // lines (rows or columns) across the piece is a 16-byte table that one byte shuffle looks up
    // for every pixel at once, and each pixel takes the line it lies on: mostly one to three
    // shuffles where gathers, which cost several times as much per texel on common processors,
    // would fetch texel by texel. Pieces that read more go to the gathers.
    struct Bounds {
        int left, top, columns, rows;
        AVX2 bool fit() const { return columns <= 16 && rows <= 16; }
        AVX2 bool by_rows() const { return rows <= columns; }
    };
    AVX2 static Bounds bounds(std::int32_t u, std::int32_t v, std::int32_t du, std::int32_t dv, int n) {
        const int u_first = u >> 8, u_last = (u + (n - 1) * du) >> 8;
        const int v_first = v >> 8, v_last = (v + (n - 1) * dv) >> 8;
        return {u_first < u_last ? u_first : u_last, v_first < v_last ? v_first : v_last,
                (u_first < u_last ? u_last - u_first : u_first - u_last) + 1,
                (v_first < v_last ? v_last - v_first : v_first - v_last) + 1};
    }

    // Lines first .. first + count - 1 (wrapped by `wrap`) of the tables from `base`, `stride`
    // apart: each pixel takes the texel at its `index` in the line that its `line` byte names.
    template <class W>
    AVX2 static W look_up(const std::uint8_t* base, int stride, int wrap, int first, int count, W line, W index) {
        W px = shuffle(line_table<W>(base + (first & wrap) * stride), index);
        for (int l = first + 1; l < first + count; ++l)
            px = blend(px, shuffle(line_table<W>(base + (l & wrap) * stride), index), same(line, l));
        return px;
    }
    // u_whole and v_whole hold the pixels' integer parts, one byte each.
    template <class W>
    AVX2 static W texels(const Bounds& b, W u_whole, W v_whole) {
        if (b.by_rows())
            return look_up(&texture_lines.rows[0][b.left & 0xFF], ROW_STRIDE, TEXTURE_HEIGHT - 1, b.top, b.rows, v_whole,
                           minus(u_whole, b.left));
        return look_up(&texture_lines.columns[0][b.top & (TEXTURE_HEIGHT - 1)], COLUMN_STRIDE, TEXTURE_WIDTH - 1, b.left,
                       b.columns, u_whole, minus(v_whole, b.top));
    }
    template <class W>
    AVX2 static W line_table(const std::uint8_t* p) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if constexpr (sizeof(W) == 32) return _mm256_broadcastsi128_si256(t);
        else return t;
    }
    AVX2 static V shuffle(V t, V i) { return _mm256_shuffle_epi8(t, i); }
    AVX2 static __m128i shuffle(__m128i t, __m128i i) { return _mm_shuffle_epi8(t, i); }
    AVX2 static V blend(V a, V b, V m) { return _mm256_blendv_epi8(a, b, m); }
    AVX2 static __m128i blend(__m128i a, __m128i b, __m128i m) { return _mm_blendv_epi8(a, b, m); }
    AVX2 static V same(V a, int l) { return _mm256_cmpeq_epi8(a, _mm256_set1_epi8(static_cast<char>(l))); }
    AVX2 static __m128i same(__m128i a, int l) { return _mm_cmpeq_epi8(a, _mm_set1_epi8(static_cast<char>(l))); }
    AVX2 static V minus(V a, int l) { return _mm256_sub_epi8(a, _mm256_set1_epi8(static_cast<char>(l))); }
    AVX2 static __m128i minus(__m128i a, int l) { return _mm_sub_epi8(a, _mm_set1_epi8(static_cast<char>(l))); }

    // A span of 9 to 16 pixels: the 8.8 values of its pixels in one vector of words each.
    AVX2 __attribute__((always_inline)) static void write_short(std::uint8_t* dst, int n, const std::int32_t* value, const std::int32_t* step) {
        const Bounds b = bounds(value[0], value[1], step[0], step[1], n);
        if (!b.fit()) return gather_texels(dst, n, value[0], value[1], step[0], step[1]);
        const V pixels = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const V u = _mm256_srli_epi16(_mm256_add_epi16(_mm256_set1_epi16(static_cast<short>(value[0])),
                                                       _mm256_mullo_epi16(pixels, _mm256_set1_epi16(static_cast<short>(step[0])))), 8);
        const V v = _mm256_srli_epi16(_mm256_add_epi16(_mm256_set1_epi16(static_cast<short>(value[1])),
                                                       _mm256_mullo_epi16(pixels, _mm256_set1_epi16(static_cast<short>(step[1])))), 8);
        const __m128i px = texels(b, _mm_packus_epi16(_mm256_castsi256_si128(u), _mm256_extracti128_si256(u, 1)),
                                  _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
        __m128i* p = reinterpret_cast<__m128i*>(dst);
        _mm_storeu_si128(p, _mm_blendv_epi8(_mm_loadu_si128(p), px, byte_mask(n)));
    }

    AVX2 __attribute__((always_inline)) static void write(std::uint8_t* dst, int count, const std::int32_t* value,
                                                          const std::int32_t* step) {
        if (count <= SCALAR_TEXELS) {
            const std::uint8_t* texture = object.texture.data();
            std::uint32_t u = static_cast<std::uint32_t>(value[0]), v = static_cast<std::uint32_t>(value[1]);
            for (int k = 0; k < count; ++k) {
                dst[k] = texture[(v & ((TEXTURE_HEIGHT - 1) << 8)) | ((u >> 8) & 0xFF)];
                u += static_cast<std::uint32_t>(step[0]);
                v += static_cast<std::uint32_t>(step[1]);
            }
            return;
        }
        if (count <= 16) return write_short(dst, count, value, step);
        write_long(dst, count, value, step);
    }

    AVX2 __attribute__((always_inline)) static void write_long(std::uint8_t* dst, int count, const std::int32_t* value,
                                                          const std::int32_t* step) {
        // 32 pixels at a time: pixels 0..7 and 16..23 in `a`, 8..15 and 24..31 in `b`, so that
        // packing a and b to bytes puts them in order.
        const V du = _mm256_set1_epi16(static_cast<short>(step[0])), dv = _mm256_set1_epi16(static_cast<short>(step[1]));
        const V order = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
        V ua = _mm256_add_epi16(_mm256_set1_epi16(static_cast<short>(value[0])), _mm256_mullo_epi16(order, du));
        V va = _mm256_add_epi16(_mm256_set1_epi16(static_cast<short>(value[1])), _mm256_mullo_epi16(order, dv));
        V ub = _mm256_add_epi16(ua, _mm256_slli_epi16(du, 3)), vb = _mm256_add_epi16(va, _mm256_slli_epi16(dv, 3));
        const V advance_u = _mm256_slli_epi16(du, 5), advance_v = _mm256_slli_epi16(dv, 5);
        const V lanes = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                         22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
        std::int32_t u_at = value[0], v_at = value[1];
        for (int k = 0; k < count; k += 32) {
            const int n = count - k < 32 ? count - k : 32;
            const Bounds b = bounds(u_at, v_at, step[0], step[1], n);
            if (!b.fit()) {
                gather_texels(dst + k, n, u_at, v_at, step[0], step[1]);
            } else {
                V px = texels(b, _mm256_packus_epi16(_mm256_srli_epi16(ua, 8), _mm256_srli_epi16(ub, 8)),
                              _mm256_packus_epi16(_mm256_srli_epi16(va, 8), _mm256_srli_epi16(vb, 8)));
                V* p = reinterpret_cast<V*>(dst + k);
                if (n < 32)
                    px = _mm256_blendv_epi8(_mm256_loadu_si256(p), px,
                                            _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(n)), lanes));
                _mm256_storeu_si256(p, px);
            }
            u_at += 32 * step[0], v_at += 32 * step[1];
            ua = _mm256_add_epi16(ua, advance_u), ub = _mm256_add_epi16(ub, advance_u);
            va = _mm256_add_epi16(va, advance_v), vb = _mm256_add_epi16(vb, advance_v);
        }
    }
};

AVX2 V one_lane(int v) { return _mm256_setr_epi32(v, 0, 0, 0, 0, 0, 0, 0); }

Target target(ScanlineExtents& record, const ScanlineExtents& clip, bool clip_enabled) {
    return {platform::screen(), DivisionTable(), record.data(), clip.data(), clip_enabled};
}

// Byte shuffles that take every third of 24 words, spread over three 16-byte pieces, into
// eight words: masks[k][p] picks from piece p the words 3i + k that lie in it.
struct ThirdsTable {
    std::int8_t masks[3][3][16];
};
constexpr ThirdsTable make_thirds_table() {
    ThirdsTable t{};
    for (int k = 0; k < 3; ++k)
        for (int p = 0; p < 3; ++p)
            for (int i = 0; i < 8; ++i) {
                const int e = 3 * i + k;
                const bool here = e / 8 == p;
                t.masks[k][p][2 * i] = static_cast<std::int8_t>(here ? 2 * (e % 8) : -128);
                t.masks[k][p][2 * i + 1] = static_cast<std::int8_t>(here ? 2 * (e % 8) + 1 : -128);
            }
    return t;
}
constexpr ThirdsTable THIRDS = make_thirds_table();

// Eight consecutive triples of 16-bit words (48 bytes from `p`), as three vectors of words
// 0, 1 and 2 of each triple, zero-extended or (signed) sign-extended.
template <bool SIGNED>
AVX2 void split_triples(const void* p, V (&out)[3]) {
    const __m128i* q = static_cast<const __m128i*>(p);
    const __m128i piece[3] = {_mm_loadu_si128(q), _mm_loadu_si128(q + 1), _mm_loadu_si128(q + 2)};
    for (int k = 0; k < 3; ++k) {
        __m128i words = _mm_setzero_si128();
        for (int i = 0; i < 3; ++i)
            words = _mm_or_si128(words, _mm_shuffle_epi8(piece[i], _mm_loadu_si128(reinterpret_cast<const __m128i*>(THIRDS.masks[k][i]))));
        out[k] = SIGNED ? _mm256_cvtepi16_epi32(words) : _mm256_cvtepu16_epi32(words);
    }
}

// Faces first.. first+7 (those before end): their corner vertices, and the lanes that hold one.
struct FaceLanes {
    V vertex[3];
    V live;
};

AVX2 FaceLanes face_lanes(int first, int end) {
    FaceLanes faces;
    faces.live = gt(splat(end - first), ramp());
    if (first + LANES <= end) {
        split_triples<false>(&object.projected_corners[first], faces.vertex);
        return faces;
    }
    // The last few: repeat the last face rather than read past the list.
    const V f = vmin(add(splat(first), ramp()), splat(end - 1));
    const std::uint8_t* corners = reinterpret_cast<const std::uint8_t*>(object.projected_corners.data());
    const V offset = mul(f, splat(6));
    const V c01 = gather(corners, offset), c12 = gather(corners, add(offset, splat(2)));
    faces.vertex[0] = band(c01, splat(0xFFFF));
    faces.vertex[1] = _mm256_srli_epi32(c01, 16);
    faces.vertex[2] = _mm256_srli_epi32(c12, 16);
    return faces;
}

// Each projected vertex as one word for the Gouraud corners: column and row clamped to the
// Screen (the filler clamps every corner by itself anyway), and the shade.
constexpr int PACKED_X_BITS = 9, PACKED_Y_BITS = 8;
alignas(32) std::int32_t packed_vertices[(VERTEX_COUNT + LANES - 1) / LANES * LANES];

AVX2 V packed_vertex(V x, V y, V shade) {
    x = vmin(vmax(x, splat(0)), splat(WIDTH - 1));
    y = vmin(vmax(y, splat(0)), splat(HEIGHT - 1));
    return bor(bor(x, _mm256_slli_epi32(y, PACKED_X_BITS)),
               _mm256_slli_epi32(band(shade, splat(0xFF)), PACKED_X_BITS + PACKED_Y_BITS));
}

AVX2 void pack_vertices() {
    static_assert(offsetof(ProjectedVertex, sx) == 0);
    int v = 0;
    for (; v + LANES <= VERTEX_COUNT; v += LANES) {
        V words[3];
        split_triples<true>(&projected[v], words);
        store(packed_vertices + v, packed_vertex(words[0], words[1], words[2]));
    }
    for (; v < VERTEX_COUNT; ++v) {
        const ProjectedVertex& p = projected[v];
        const int x = p.sx < 0 ? 0 : p.sx > WIDTH - 1 ? WIDTH - 1 : p.sx;
        const int y = p.sy < 0 ? 0 : p.sy > HEIGHT - 1 ? HEIGHT - 1 : p.sy;
        packed_vertices[v] = x | y << PACKED_X_BITS | (p.shade & 0xFF) << (PACKED_X_BITS + PACKED_Y_BITS);
    }
}
}  // namespace

AVX2 void fill_gouraud_triangle(const GouraudTriangle& corners, ScanlineExtents& record, const ScanlineExtents& clip,
                                bool clip_enabled) {
    Triangles<1> c;
    for (int k = 0; k < 3; ++k) {
        c.x[k] = one_lane(corners[k].x);
        c.y[k] = one_lane(corners[k].y);
        c.a[0][k] = one_lane(corners[k].shade);
    }
    Filler<GouraudPixels> filler{target(record, clip, clip_enabled)};
    Order order;
    if (const unsigned lanes = visible(c, one_lane(-1), filler.t.table, order)) {
        rotate(order, c);
        filler.add(c, lanes);
    }
    filler.finish();
}

AVX2 void fill_textured_triangle(const TexturedTriangle& corners, ScanlineExtents& record, const ScanlineExtents& clip,
                                 bool clip_enabled) {
    Triangles<2> c;
    for (int k = 0; k < 3; ++k) {
        c.x[k] = one_lane(corners[k].x);
        c.y[k] = one_lane(corners[k].y);
        c.a[0][k] = one_lane(corners[k].u & 0xFF);
        c.a[1][k] = one_lane(corners[k].v & 0xFF);
    }
    Filler<TexturedPixels> filler{target(record, clip, clip_enabled)};
    Order order;
    if (const unsigned lanes = visible(c, one_lane(-1), filler.t.table, order)) {
        rotate(order, c);
        filler.add(c, lanes);
    }
    filler.finish();
}

void arrange_texture() {
    const std::uint8_t* texture = object.texture.data();
    for (int r = 0; r < TEXTURE_HEIGHT; ++r)
        for (int c = 0; c < ROW_STRIDE; ++c) texture_lines.rows[r][c] = texture[r * TEXTURE_WIDTH + c % TEXTURE_WIDTH];
    for (int c = 0; c < TEXTURE_WIDTH; ++c)
        for (int r = 0; r < COLUMN_STRIDE; ++r)
            texture_lines.columns[c][r] = texture[(r % TEXTURE_HEIGHT) * TEXTURE_WIDTH + c];
}

AVX2 void pack_gouraud_vertices() { pack_vertices(); }

AVX2 void draw_faces_gouraud(int first, int end, ScanlineExtents& record, const ScanlineExtents& clip,
                             bool clip_enabled) {
    pack_vertices();
    draw_packed_faces_gouraud(first, end, record, clip, clip_enabled);
}

AVX2 void draw_packed_faces_gouraud(int first, int end, ScanlineExtents& record, const ScanlineExtents& clip,
                                    bool clip_enabled) {
    Filler<GouraudPixels> filler{target(record, clip, clip_enabled)};
    for (int f = first; f < end; f += LANES) {
        const FaceLanes faces = face_lanes(f, end);
        Triangles<1> c;
        V p[3];
        for (int k = 0; k < 3; ++k) {
            p[k] = _mm256_i32gather_epi32(packed_vertices, faces.vertex[k], 4);
            c.x[k] = band(p[k], splat((1 << PACKED_X_BITS) - 1));
            c.y[k] = band(_mm256_srli_epi32(p[k], PACKED_X_BITS), splat((1 << PACKED_Y_BITS) - 1));
        }
        Order order;
        const unsigned lanes = visible(c, faces.live, filler.t.table, order);
        if (!lanes) continue;
        for (int k = 0; k < 3; ++k) c.a[0][k] = _mm256_srli_epi32(p[k], PACKED_X_BITS + PACKED_Y_BITS);
        rotate(order, c);
        filler.add(c, lanes);
    }
    filler.finish();
}

AVX2 void draw_faces_textured(int first, int end, ScanlineExtents& record, const ScanlineExtents& clip,
                              bool clip_enabled) {
    Filler<TexturedPixels> filler{target(record, clip, clip_enabled)};
    const std::uint8_t* vertices = reinterpret_cast<const std::uint8_t*>(projected.data());
    const std::uint8_t* shades = reinterpret_cast<const std::uint8_t*>(object.face_shades.data());
    // Every group of eight starts a multiple of eight faces into the range, so lane k always
    // lays pattern k + 1.
    alignas(32) std::int32_t pattern[3][2][LANES];
    for (int k = 0; k < LANES; ++k) {
        const auto uv = corner_pattern(k + 1);
        for (int i = 0; i < 3; ++i) pattern[i][0][k] = uv[i][0], pattern[i][1][k] = uv[i][1];
    }
    for (int f = first; f < end; f += LANES) {
        const FaceLanes faces = face_lanes(f, end);
        Triangles<2> c;
        for (int k = 0; k < 3; ++k) {
            const V xy = gather(vertices, mul(faces.vertex[k], splat(6)));
            c.x[k] = low16(xy);
            c.y[k] = _mm256_srai_epi32(xy, 16);
        }
        Order order;
        const unsigned lanes = visible(c, faces.live, filler.t.table, order);
        if (!lanes) continue;
        const V tile = gather(shades, add(mul(vmin(add(splat(f), ramp()), splat(end - 1)), splat(12)), splat(8)));
        const V tile_u = band(tile, splat(0xFFFF)), tile_v = _mm256_srli_epi32(tile, 16);
        for (int k = 0; k < 3; ++k) {
            c.a[0][k] = band(add(load(pattern[k][0]), tile_u), splat(0xFF));
            c.a[1][k] = band(add(load(pattern[k][1]), tile_v), splat(0xFF));
        }
        rotate(order, c);
        filler.add(c, lanes);
    }
    filler.finish();
}

namespace {

// Zeroes p[0..n-1], and nothing else, with stores that may overlap inside the run.
AVX2 inline void zero(std::uint8_t* p, int n) {
    if (n >= 32) {
        const V z = _mm256_setzero_si256();
        for (int k = 0; k < n - 32; k += 32) _mm256_storeu_si256(reinterpret_cast<V*>(p + k), z);
        _mm256_storeu_si256(reinterpret_cast<V*>(p + n - 32), z);
    } else if (n >= 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_setzero_si128());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + n - 16), _mm_setzero_si128());
    } else if (n >= 8) {
        const std::uint64_t z = 0;
        std::memcpy(p, &z, 8);
        std::memcpy(p + n - 8, &z, 8);
    } else if (n >= 4) {
        const std::uint32_t z = 0;
        std::memcpy(p, &z, 4);
        std::memcpy(p + n - 4, &z, 4);
    } else if (n >= 2) {
        const std::uint16_t z = 0;
        std::memcpy(p, &z, 2);
        std::memcpy(p + n - 2, &z, 2);
    } else if (n == 1) {
        p[0] = 0;
    }
}

// Zeroes first..last-1 less the current entries `keep` (given in order of `first`).
AVX2 inline void clear_range(std::uint8_t* screen, int first, int last, const ExtentEntry* const* keep, int keep_count) {
    int from = first;
    for (int i = 0; i < keep_count && from < last; ++i) {
        const int s = keep[i]->first, e = keep[i]->last;
        if (s > from) zero(screen + from, (s < last ? s : last) - from);
        if (e > from) from = e;
    }
    if (from < last) zero(screen + from, last - from);
}

// The non-empty ones of two entries, lower `first` first; returns how many.
inline int in_order(const ExtentEntry& a, const ExtentEntry& b, const ExtentEntry* out[2]) {
    int n = 0;
    if (!a.empty()) out[n++] = &a;
    if (!b.empty()) out[n++] = &b;
    if (n == 2 && out[1]->first < out[0]->first) {
        const ExtentEntry* t = out[0];
        out[0] = out[1];
        out[1] = t;
    }
    return n;
}

}  // namespace

// As the portable erase, row by row, but eight rows whose previous entries are all empty
// (65535, 0) are passed over at once: they have nothing to clear and are emptied already.
AVX2 void erase_previous_frame() {
    static_assert(EXTENT_ROWS % LANES == 0);
    std::uint8_t* screen = platform::screen();
    ExtentPage& current = span_erase.pages[span_erase.draw_page];
    ExtentPage& previous = span_erase.pages[span_erase.draw_page ^ 1];
    const V empty = splat(EXTENT_EMPTY_FIRST);  // first 65535, last 0
    for (int group = 0; group < EXTENT_ROWS; group += LANES) {
        const V a = _mm256_loadu_si256(reinterpret_cast<const V*>(&previous.first_layer[group]));
        const V b = _mm256_loadu_si256(reinterpret_cast<const V*>(&previous.second_layer[group]));
        if (lane_bits(band(eq(a, empty), eq(b, empty))) == ALL_LANES) continue;
        for (int row = group; row < group + LANES; ++row) {
            ExtentEntry& pa = previous.first_layer[row];
            ExtentEntry& pb = previous.second_layer[row];
            const ExtentEntry* clear[2];
            const int clear_count = in_order(pa, pb, clear);
            if (clear_count == 0) {
                pa = pb = ExtentEntry{};
                continue;
            }
            const ExtentEntry* keep[2];
            const int keep_count = in_order(current.first_layer[row], current.second_layer[row], keep);
            if (clear_count == 2 && clear[0]->last >= clear[1]->first) {
                clear_range(screen, clear[0]->first, clear[0]->last > clear[1]->last ? clear[0]->last : clear[1]->last,
                            keep, keep_count);
            } else {
                for (int i = 0; i < clear_count; ++i) clear_range(screen, clear[i]->first, clear[i]->last, keep, keep_count);
            }
            pa = ExtentEntry{};
            pb = ExtentEntry{};
        }
    }
    span_erase.draw_page ^= 1;
}

}  // namespace render3d::avx2
