#include "render3d/raster_avx2.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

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
constexpr int GATHER_STEPS = 4;     // lanes needing a span step above which they are gathered
constexpr int GATHER_TEXELS = 4;    // span length above which texels are gathered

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
// One bit per lane, at bit 4 * lane.
AVX2 inline unsigned lane_bits(V m) { return static_cast<unsigned>(_mm256_movemask_epi8(m)) & 0x11111111u; }
inline int first_lane(unsigned bits) { return __builtin_ctz(bits) >> 2; }

// trunc(n * 256 / d) for d >= 1, as the portable filler divides.
inline std::int32_t divide_one(const std::int16_t* table, std::int32_t n, std::int32_t d) {
    if (static_cast<std::uint32_t>(n + 128) < 256u && d <= 127) return table[((n + 128) << 7) + d];
    return n * 256 / d;
}

// trunc(n * 256 / d) on the lanes of `need`, exactly as the portable filler divides: the
// DivisionTable entry inside its domain, a plain division beyond it. Other lanes get anything.
AVX2 V divide(const std::int16_t* table, V n, V d, V need) {
    const V outside = bor(bor(gt(splat(-128), n), gt(n, splat(127))), bor(gt(d, splat(127)), gt(splat(1), d)));
    // The entry is the high half of the word that ends on it.
    const V index = andnot(outside, add(_mm256_slli_epi32(add(n, splat(128)), 7), sub(d, splat(1))));
    V q = _mm256_srai_epi32(_mm256_i32gather_epi32(reinterpret_cast<const int*>(table), index, 2), 16);
    if (const unsigned beyond = lane_bits(band(outside, need))) {
        alignas(32) std::int32_t ns[LANES], ds[LANES], qs[LANES];
        store(ns, n);
        store(ds, d);
        store(qs, q);
        for (unsigned b = beyond; b; b &= b - 1) {
            const int k = first_lane(b);
            if (ds[k] >= 1) qs[k] = ns[k] * 256 / ds[k];
        }
        q = load(qs);
    }
    return q;
}

// Up to eight triangles, one per lane, as given.
template <int N>
struct Corners {
    V x[3], y[3], a[N][3];
    V live;
};

// What the rows need of each triangle, one lane each. A side is walked with a first piece down
// to the row before `turn` and a second one from there: x = x[p] + j * dx[p] and the same for
// each attribute, j counting rows from the top.
template <int N>
struct Walk {
    alignas(32) std::int32_t x0[LANES], y0[LANES], rows[LANES], apex[LANES];
    struct Side {
        alignas(32) std::int32_t turn[LANES];
        alignas(32) std::int32_t x[2][LANES], dx[2][LANES];
        alignas(32) std::int32_t a[N][2][LANES], da[N][2][LANES];
    } side[2];
};

AVX2 inline void rotate(V t1, V t2, V (&q)[3]) {
    const V q0 = sel(t1, q[1], sel(t2, q[2], q[0]));
    const V q1 = sel(t1, q[2], sel(t2, q[0], q[1]));
    const V q2 = sel(t1, q[0], sel(t2, q[1], q[2]));
    q[0] = q0, q[1] = q1, q[2] = q2;
}

// Clamp, order, cull and edge set-up of the portable filler on eight lanes; returns the lanes
// left to draw.
template <int N>
AVX2 unsigned set_up(Corners<N>& c, Walk<N>& w, const std::int16_t* table) {
    V live = c.live;
    for (int k = 0; k < 3; ++k) {
        c.x[k] = vmin(vmax(c.x[k], splat(0)), splat(WIDTH - 1));
        c.y[k] = vmin(vmax(c.y[k], splat(0)), splat(HEIGHT - 1));
    }
    auto& x = c.x;
    auto& y = c.y;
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
    for (int i = 0; i < N; ++i) rotate(t1, t2, c.a[i]);

    const V flat = eq(y[0], y[1]);
    const V height = sub(vmax(y[1], y[2]), y[0]);
    const V cull = bor(andnot(flat, bor(eq(y[0], y[2]), andnot(gt(x[1], x[2]), eq(y[1], y[2])))),
                       gt(splat(2), height));
    live = andnot(cull, live);
    if (!lane_bits(live)) return 0;

    // Left edge P0 -> P2; right edge P1 -> P2 on a flat top, else P0 -> P1.
    const V right_from_x = sel(flat, x[1], x[0]), right_from_y = sel(flat, y[1], y[0]);
    const V left_h = sub(y[2], y[0]);
    const V right_h = sub(sel(flat, y[2], y[1]), right_from_y);
    const V qL = divide(table, sub(x[2], x[0]), left_h, live);
    const V qR = divide(table, sub(sel(flat, x[2], x[1]), right_from_x), right_h, live);
    live = andnot(andnot(bor(flat, eq(y[1], y[2])), gt(qL, qR)), live);
    const unsigned bits = lane_bits(live);
    if (!bits) return 0;

    // The side that holds the middle corner turns onto the edge from it to the bottom corner.
    const V left_bent = andnot(flat, gt(y[1], y[2]));
    const V right_bent = andnot(flat, gt(y[2], y[1]));
    const V mid_x = sel(left_bent, x[2], x[1]), mid_y = sel(left_bent, y[2], y[1]);
    const V low_h = sub(sel(left_bent, y[1], y[2]), mid_y);
    const V qB = divide(table, sub(sel(left_bent, x[1], x[2]), mid_x), low_h, band(live, bor(left_bent, right_bent)));
    const V left_turn = sub(y[2], y[0]), right_turn = sub(y[1], y[0]);  // rows down to the middle corner

    store(w.x0, x[0]);
    store(w.y0, y[0]);
    store(w.rows, height);
    store(w.apex, andnot(bor(flat, bor(eq(x[0], splat(0)), eq(x[0], splat(WIDTH - 1)))), splat(-1)));

    typename Walk<N>::Side& L = w.side[0];
    typename Walk<N>::Side& R = w.side[1];
    store(L.turn, sel(left_bent, add(left_turn, splat(1)), splat(NEVER)));
    store(R.turn, sel(right_bent, add(right_turn, splat(1)), splat(NEVER)));
    store(L.x[0], splat(0));
    store(L.dx[0], qL);
    store(L.x[1], sub(_mm256_slli_epi32(sub(x[2], x[0]), 8), mul(left_turn, qB)));
    store(L.dx[1], qB);
    store(R.x[0], band(flat, _mm256_slli_epi32(sub(x[1], x[0]), 8)));
    store(R.dx[0], qR);
    store(R.x[1], sub(_mm256_slli_epi32(sub(x[1], x[0]), 8), mul(right_turn, qB)));
    store(R.dx[1], qB);
    for (int i = 0; i < N; ++i) {
        const V* a = c.a[i];
        const V right_from_a = sel(flat, a[1], a[0]);
        const V dL = divide(table, low8(sub(a[2], a[0])), left_h, live);
        const V dR = divide(table, low8(sub(sel(flat, a[2], a[1]), right_from_a)), right_h, live);
        const V dB = divide(table, low8(sub(sel(left_bent, a[1], a[2]), sel(left_bent, a[2], a[1]))), low_h,
                            band(live, bor(left_bent, right_bent)));
        // The turned side's attributes carry on from where the first piece left them.
        const V startL = _mm256_slli_epi32(a[0], 8), startR = _mm256_slli_epi32(right_from_a, 8);
        store(L.a[i][0], startL);
        store(L.da[i][0], dL);
        store(L.a[i][1], add(startL, mul(left_turn, sub(dL, dB))));
        store(L.da[i][1], dB);
        store(R.a[i][0], startR);
        store(R.da[i][0], dR);
        store(R.a[i][1], add(startR, mul(right_turn, sub(dR, dB))));
        store(R.da[i][1], dB);
    }
    return bits;
}

// Where the triangles go.
struct Target {
    std::uint8_t* screen;
    const std::int16_t* table;
    ExtentEntry* record;
    const ExtentEntry* clip;
    bool clip_enabled;
};

// One side's x and attributes on the rows j of a group.
template <int N>
struct SideRows {
    V turn, x[2], dx[2], a[N][2], da[N][2];

    AVX2 void load_lane(const typename Walk<N>::Side& s, int k) {
        turn = splat(s.turn[k]);
        for (int p = 0; p < 2; ++p) {
            x[p] = splat(s.x[p][k]);
            dx[p] = splat(s.dx[p][k]);
            for (int i = 0; i < N; ++i) {
                a[i][p] = splat(s.a[i][p][k]);
                da[i][p] = splat(s.da[i][p][k]);
            }
        }
    }
    AVX2 V x_at(V j, V first) const { return sel(first, add(x[0], mul(j, dx[0])), add(x[1], mul(j, dx[1]))); }
    // The integer part, 0..255.
    AVX2 V a_at(int i, V j, V first) const {
        const V v = sel(first, add(a[i][0], mul(j, da[i][0])), add(a[i][1], mul(j, da[i][1])));
        return band(_mm256_srli_epi32(v, 8), splat(0xFF));
    }
};

// The rows of lane k's triangle, eight at a time: every row's span is worked out, clipped and
// recorded on its own lane, then written.
template <class Pixels>
AVX2 void draw_rows(const Walk<Pixels::N>& w, int k, const Target& t) {
    constexpr int N = Pixels::N;
    const int x0 = w.x0[k], y0 = w.y0[k], rows = w.rows[k];
    SideRows<N> L, R;
    L.load_lane(w.side[0], k);
    R.load_lane(w.side[1], k);
    const V apex = splat(w.apex[k]);
    const V vx0 = splat(x0), vy0 = splat(y0), vrows = splat(rows);
    alignas(32) std::int32_t at[LANES], count[LANES], span_width[LANES], value[N][LANES], step[N][LANES];
    for (int done = 0; done < rows;) {
        // The group's eight table entries stay inside the 200 rows; rows done already are left out.
        int base = done;
        if (y0 + base > HEIGHT - LANES) base = HEIGHT - LANES - y0;
        const V j = add(splat(base), ramp());
        const V firstL = gt(L.turn, j), firstR = gt(R.turn, j);
        // The top row of a triangle without a flat top is the one pixel left of its corner.
        const V l = add(add(vx0, _mm256_srai_epi32(L.x_at(j, firstL), 8)), band(eq(j, splat(0)), apex));
        const V r = add(vx0, _mm256_srai_epi32(R.x_at(j, firstR), 8));
        const V width = sub(r, l);
        V valid = band(band(gt(width, splat(0)), gt(vrows, j)), gt(j, splat(done - 1)));
        const V row = add(vy0, j);
        V a = add(add(_mm256_slli_epi32(row, 8), _mm256_slli_epi32(row, 6)), l);
        V e = add(a, width);
        const int g = y0 + base;
        if (t.clip_enabled) {
            const V c = _mm256_loadu_si256(reinterpret_cast<const V*>(t.clip + g));
            const V S = band(c, splat(0xFFFF)), E = _mm256_srli_epi32(c, 16);
            const V clear = andnot(gt(E, a), splat(-1));        // E <= a: all of it
            const V inside = andnot(bor(clear, gt(S, a)), splat(-1));  // S <= a < E: from E on
            const V into = andnot(bor(clear, inside), gt(e, S));       // a < S < e
            const V both = band(into, gt(e, E));                        // sticks out on both sides
            a = sel(inside, E, a);
            e = sel(andnot(both, into), S, e);
            valid = band(andnot(both, valid), gt(e, a));
        }
        done = base + LANES;
        const unsigned bits = lane_bits(valid);
        if (!bits) continue;

        ExtentEntry* rec = t.record + g;
        const V old = _mm256_loadu_si256(reinterpret_cast<const V*>(rec));
        const V first = band(old, splat(0xFFFF)), last = _mm256_srli_epi32(old, 16);
        const V merged = bor(sel(valid, vmin(first, a), first), _mm256_slli_epi32(sel(valid, vmax(last, e), last), 16));
        _mm256_storeu_si256(reinterpret_cast<V*>(rec), merged);

        const V n = sub(e, a);
        const V stepping = band(valid, gt(n, splat(1)));  // a single pixel never uses its step
        // A gather costs about as much as eight single reads: worth it only for a full group.
        const bool gather_steps = __builtin_popcount(lane_bits(stepping)) > GATHER_STEPS;
        for (int i = 0; i < N; ++i) {
            const V left = L.a_at(i, j, firstL);
            const V difference = low8(sub(R.a_at(i, j, firstR), left));
            store(value[i], _mm256_slli_epi32(left, 8));
            if (gather_steps)
                store(step[i], band(stepping, divide(t.table, difference, width, stepping)));
            else
                store(step[i], difference);
        }
        store(at, a);
        store(count, n);
        store(span_width, width);
        for (unsigned b = bits; b; b &= b - 1) {
            const int lane = first_lane(b);
            std::int32_t v[N], s[N];
            for (int i = 0; i < N; ++i) {
                v[i] = value[i][lane];
                s[i] = step[i][lane];
                if (!gather_steps) s[i] = count[lane] > 1 ? divide_one(t.table, s[i], span_width[lane]) : 0;
            }
            Pixels::write(t.screen + at[lane], count[lane], v, s);
        }
    }
}

AVX2 inline __m128i byte_mask(int count) {
    return _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(count)),
                          _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

struct GouraudPixels {
    static constexpr int N = 1;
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
    // Eight texels at a time, gathered; as above for the bytes past the span.
    AVX2 static void write(std::uint8_t* dst, int count, const std::int32_t* value, const std::int32_t* step) {
        const std::uint8_t* texture = object.texture.data();
        if (count <= GATHER_TEXELS) {
            std::uint32_t u = static_cast<std::uint32_t>(value[0]), v = static_cast<std::uint32_t>(value[1]);
            for (int k = 0; k < count; ++k) {
                dst[k] = texture[(v & ((TEXTURE_HEIGHT - 1) << 8)) | ((u >> 8) & 0xFF)];
                u += static_cast<std::uint32_t>(step[0]);
                v += static_cast<std::uint32_t>(step[1]);
            }
            return;
        }
        const V du = splat(step[0]), dv = splat(step[1]);
        V u = add(splat(value[0]), mul(ramp(), du));
        V v = add(splat(value[1]), mul(ramp(), dv));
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
};

template <class Pixels>
AVX2 void fill(Corners<Pixels::N>& c, const Target& t) {
    Walk<Pixels::N> w;
    for (unsigned b = set_up(c, w, t.table); b; b &= b - 1) draw_rows<Pixels>(w, first_lane(b), t);
}

AVX2 V one_lane(int v) { return _mm256_setr_epi32(v, 0, 0, 0, 0, 0, 0, 0); }

Target target(ScanlineExtents& record, const ScanlineExtents& clip, bool clip_enabled) {
    return {platform::screen(), DivisionTable(), record.data(), clip.data(), clip_enabled};
}

// Faces first.. first+7 (those before end): their corner vertices, and the lanes that hold one.
struct FaceLanes {
    V vertex[3];
    V live;
};

AVX2 FaceLanes face_lanes(int first, int end) {
    const V f = vmin(add(splat(first), ramp()), splat(end - 1));
    const std::uint8_t* corners = reinterpret_cast<const std::uint8_t*>(object.projected_corners.data());
    const V offset = mul(f, splat(6));
    const V c01 = gather(corners, offset), c12 = gather(corners, add(offset, splat(2)));
    return {{band(c01, splat(0xFFFF)), _mm256_srli_epi32(c01, 16), _mm256_srli_epi32(c12, 16)},
            gt(splat(end - first), ramp())};
}

}  // namespace

AVX2 void fill_gouraud_triangle(const GouraudTriangle& corners, ScanlineExtents& record, const ScanlineExtents& clip,
                                bool clip_enabled) {
    Corners<1> c;
    for (int k = 0; k < 3; ++k) {
        c.x[k] = one_lane(corners[k].x);
        c.y[k] = one_lane(corners[k].y);
        c.a[0][k] = one_lane(corners[k].shade);
    }
    c.live = one_lane(-1);
    fill<GouraudPixels>(c, target(record, clip, clip_enabled));
}

AVX2 void fill_textured_triangle(const TexturedTriangle& corners, ScanlineExtents& record, const ScanlineExtents& clip,
                                 bool clip_enabled) {
    Corners<2> c;
    for (int k = 0; k < 3; ++k) {
        c.x[k] = one_lane(corners[k].x);
        c.y[k] = one_lane(corners[k].y);
        c.a[0][k] = one_lane(corners[k].u & 0xFF);
        c.a[1][k] = one_lane(corners[k].v & 0xFF);
    }
    c.live = one_lane(-1);
    fill<TexturedPixels>(c, target(record, clip, clip_enabled));
}

AVX2 void draw_faces_gouraud(int first, int end, ScanlineExtents& record, const ScanlineExtents& clip,
                             bool clip_enabled) {
    const Target t = target(record, clip, clip_enabled);
    const std::uint8_t* vertices = reinterpret_cast<const std::uint8_t*>(projected.data());
    for (int f = first; f < end; f += LANES) {
        const FaceLanes faces = face_lanes(f, end);
        Corners<1> c;
        for (int k = 0; k < 3; ++k) {
            const V offset = mul(faces.vertex[k], splat(6));
            const V xy = gather(vertices, offset);
            c.x[k] = low16(xy);
            c.y[k] = _mm256_srai_epi32(xy, 16);
            c.a[0][k] = band(_mm256_srli_epi32(gather(vertices, add(offset, splat(2))), 16), splat(0xFF));
        }
        c.live = faces.live;
        fill<GouraudPixels>(c, t);
    }
}

AVX2 void draw_faces_textured(int first, int end, ScanlineExtents& record, const ScanlineExtents& clip,
                              bool clip_enabled) {
    const Target t = target(record, clip, clip_enabled);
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
        const V tile = gather(shades, add(mul(vmin(add(splat(f), ramp()), splat(end - 1)), splat(12)), splat(8)));
        const V tile_u = band(tile, splat(0xFFFF)), tile_v = _mm256_srli_epi32(tile, 16);
        Corners<2> c;
        for (int k = 0; k < 3; ++k) {
            const V xy = gather(vertices, mul(faces.vertex[k], splat(6)));
            c.x[k] = low16(xy);
            c.y[k] = _mm256_srai_epi32(xy, 16);
            c.a[0][k] = band(add(load(pattern[k][0]), tile_u), splat(0xFF));
            c.a[1][k] = band(add(load(pattern[k][1]), tile_v), splat(0xFF));
        }
        c.live = faces.live;
        fill<TexturedPixels>(c, t);
    }
}

}  // namespace render3d::avx2
