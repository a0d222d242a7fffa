#include "render3d/transform_avx2.h"

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "render3d/storage.h"

// Compiled for AVX2 and only called once the processor has said it has it.
#define AVX2 __attribute__((target("avx2")))

namespace render3d::avx2 {

// The inputs are read in place, so their layouts are part of the code.
static_assert(sizeof(Position) == 6 && offsetof(Position, y) == 2 && offsetof(Position, z) == 4);
static_assert(sizeof(Vertex) == 14 && offsetof(Vertex, normal_length) == 6 && offsetof(Vertex, nx) == 8 &&
              offsetof(Vertex, nz) == 12);
static_assert(sizeof(FaceShade) == 12 && offsetof(FaceShade, nz) == 4 && offsetof(FaceShade, normal_length) == 6 &&
              offsetof(FaceShade, tile_u) == 8 && offsetof(FaceShade, tile_v) == 10);
static_assert(sizeof(ProjectedVertex) == 6 && offsetof(ProjectedVertex, sy) == 2 && offsetof(ProjectedVertex, shade) == 4);

namespace {

constexpr int LANES = 8;
using V = __m256i;

AVX2 inline V splat(int v) { return _mm256_set1_epi32(v); }
AVX2 inline V add(V a, V b) { return _mm256_add_epi32(a, b); }
AVX2 inline V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
AVX2 inline V mul(V a, V b) { return _mm256_mullo_epi32(a, b); }
// A 16-bit word's value from the low half of each lane, as the 16-bit arithmetic wraps.
AVX2 inline V low16(V v) { return _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16); }
// fixmul, its 16 bits still to be taken: the sums below wrap them once.
AVX2 inline V fm(V a, V b) { return _mm256_srai_epi32(mul(a, b), 15); }

struct Turn {
    V ac, as, rc, rs, bc, bs;
};

AVX2 Turn turn_of(const Rotation& r) {
    return {splat(r.a.cos), splat(r.a.sin), splat(r.roll.cos), splat(r.roll.sin), splat(r.b.cos), splat(r.b.sin)};
}

struct Turned {
    V x3, y2, z3;
};

// rotate_vector on eight lanes of 16-bit values.
AVX2 inline Turned rotate(const Turn& t, V x, V y, V z) {
    const V y1 = low16(add(fm(t.ac, y), fm(t.as, z)));
    const V z1 = low16(sub(fm(t.ac, z), fm(t.as, y)));
    const V x2 = low16(sub(fm(t.rc, x), fm(t.rs, y1)));
    const V y2 = low16(add(fm(t.rc, y1), fm(t.rs, x)));
    const V x3 = low16(sub(fm(t.bc, x2), fm(t.bs, z1)));
    const V z3 = low16(add(fm(t.bc, z1), fm(t.bs, x2)));
    return {x3, y2, z3};
}

// floor(2^32 / Z) for Z in 1..32767, with Z = 1 held at 2^32 - 1.
constexpr std::array<std::uint32_t, 32768> DEPTH_RECIPROCALS = [] {
    std::array<std::uint32_t, 32768> r{};
    r[1] = 0xFFFFFFFFu;
    for (std::uint64_t z = 2; z < r.size(); ++z) r[z] = static_cast<std::uint32_t>((std::uint64_t{1} << 32) / z);
    return r;
}();

// n / Z rounded toward zero for |n| <= 2^23, Z in 1..32767, given R = floor(2^32 / Z). R falls
// short of 2^32 / Z by less than one, so the top half of |n| * R falls short of the quotient by
// at most one, which the remainder shows.
AVX2 inline V divide_by_depth(V n, V Z, V R) {
    const V m = _mm256_abs_epi32(n);
    const V even = _mm256_srli_epi64(_mm256_mul_epu32(m, R), 32);
    const V odd = _mm256_mul_epu32(_mm256_srli_epi64(m, 32), _mm256_srli_epi64(R, 32));
    V q = _mm256_blend_epi32(even, odd, 0xAA);
    const V r = sub(m, mul(q, Z));
    q = sub(q, _mm256_andnot_si256(_mm256_cmpgt_epi32(Z, r), splat(-1)));
    return _mm256_sign_epi32(q, n);
}

// The screen point of each lane's rotated vertex, as project() makes it: sx | sy << 16.
AVX2 inline V project8(const Turned& p, const demo::Motion& m) {
    const V Z = _mm256_max_epi32(low16(add(p.z3, splat(m.pos_z))), splat(1));
    const V nx = low16(add(p.x3, splat(m.pos_x)));
    const V ny = low16(add(p.y2, splat(m.pos_y)));
    const V R = _mm256_i32gather_epi32(reinterpret_cast<const int*>(DEPTH_RECIPROCALS.data()), Z, 4);
    const V qx = divide_by_depth(_mm256_slli_epi32(nx, 8), Z, R);
    const V qy = divide_by_depth(_mm256_slli_epi32(ny, 8), Z, R);
    const V sx = _mm256_and_si256(add(qx, splat(160)), splat(0xFFFF));
    return _mm256_or_si256(sx, _mm256_slli_epi32(add(qy, splat(100)), 16));
}

// The lit share of each lane's rotated normal with length L (0..65535): 0 facing away (d =
// -z3 below 0), otherwise light_fraction(d, L) >> SHIFT, and the top value 2^(16 - SHIFT) - 1
// at d = L. That is floor(lo * 2^(16 - SHIFT) / hi), found bit by bit from the top by comparing
// q * hi with it; at d = L every bit passes, which gives the top value as well.
template <int SHIFT>
AVX2 inline V lit(V z3, V L) {
    constexpr int BITS = 16 - SHIFT;
    const V d = low16(sub(splat(0), z3));
    const V lo = _mm256_min_epi32(d, L), hi = _mm256_max_epi32(d, L);
    const V target = _mm256_slli_epi32(lo, BITS);
    V q = splat(0), product = splat(0);
    for (int bit = BITS - 1; bit >= 0; --bit) {
        const V candidate = add(product, _mm256_slli_epi32(hi, bit));
        const V over = _mm256_cmpgt_epi32(candidate, target);
        q = _mm256_or_si256(q, _mm256_andnot_si256(over, splat(1 << bit)));
        product = _mm256_blendv_epi8(candidate, product, over);
    }
    return _mm256_andnot_si256(_mm256_cmpgt_epi32(splat(0), d), q);
}

inline int valid(int first, int count) { return count - first < LANES ? count - first : LANES; }

// The first four words of items first..first+7 (the last one repeated past the end), `stride`
// bytes apart, one 8-byte read each, as one vector per word: the first three signed, the fourth
// not.
struct FourWords {
    V w0, w1, w2, w3;
};
AVX2 inline FourWords four_words(const std::uint8_t* base, int stride, int first, int count) {
    __m128i r[8];
    for (int k = 0; k < LANES; ++k) {
        const int i = first + k < count ? first + k : count - 1;
        r[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + i * stride));
    }
    __m128i t[4], u[4];
    for (int k = 0; k < 4; ++k) t[k] = _mm_unpacklo_epi16(r[2 * k], r[2 * k + 1]);
    for (int k = 0; k < 2; ++k) {
        u[k] = _mm_unpacklo_epi32(t[2 * k], t[2 * k + 1]);      // words 0 and 1 of four items
        u[k + 2] = _mm_unpackhi_epi32(t[2 * k], t[2 * k + 1]);  // words 2 and 3
    }
    return {_mm256_cvtepi16_epi32(_mm_unpacklo_epi64(u[0], u[1])), _mm256_cvtepi16_epi32(_mm_unpackhi_epi64(u[0], u[1])),
            _mm256_cvtepi16_epi32(_mm_unpacklo_epi64(u[2], u[3])), _mm256_cvtepu16_epi32(_mm_unpackhi_epi64(u[2], u[3]))};
}

}  // namespace

// A Position's read takes the two bytes after it, which lie inside the object's data.
static_assert(offsetof(ObjectData, shape_b) + sizeof(ObjectData::shape_b) + 2 <= sizeof(ObjectData));

AVX2 void transform_textured(const Rotation& r, const demo::Motion& m) {
    const Turn t = turn_of(r);
    const auto* shape = reinterpret_cast<const std::uint8_t*>(object.shape_b.data());
    alignas(32) std::uint32_t points[LANES];
    for (int v = 0; v < VERTEX_COUNT; v += LANES) {
        const FourWords p = four_words(shape, sizeof(Position), v, VERTEX_COUNT);
        _mm256_store_si256(reinterpret_cast<V*>(points), project8(rotate(t, p.w0, p.w1, p.w2), m));
        const int n = valid(v, VERTEX_COUNT);
        for (int k = 0; k < n; ++k) std::memcpy(&projected[v + k].sx, &points[k], 4);
    }
    const auto* shades = reinterpret_cast<const std::uint8_t*>(object.face_shades.data());
    alignas(32) std::uint32_t tiles[LANES];
    for (int f = 0; f < FACE_COUNT; f += LANES) {
        const FourWords n = four_words(shades, sizeof(FaceShade), f, FACE_COUNT);
        const V s = lit<12>(rotate(t, n.w0, n.w1, n.w2).z3, n.w3);
        // tile_u = (s % 8) * 32, tile_v = (s / 8) * 32, side by side
        const V tile = _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(s, splat(7)), 5),
                                       _mm256_slli_epi32(_mm256_srli_epi32(s, 3), 21));
        _mm256_store_si256(reinterpret_cast<V*>(tiles), tile);
        const int count = valid(f, FACE_COUNT);
        for (int k = 0; k < count; ++k) std::memcpy(&object.face_shades[f + k].tile_u, &tiles[k], 4);
    }
}

namespace {

// A MorphFrame's vertices v..v+7 (the last one repeated past the end), one 16-byte read each:
// the read takes two bytes past the vertex, which the scene block's padding leaves room for
// after the last frame. The reads are turned into one vector per field.
static_assert(sizeof(SceneBlocks::morph_frames) >= MORPH_FRAME_BLOCK_BYTES + 2);
struct VertexLanes {
    V x, y, z, length, nx, ny, nz;
};
AVX2 inline VertexLanes vertex_lanes(const MorphFrame& frame, int v) {
    __m128i r[8];
    for (int k = 0; k < LANES; ++k) {
        const int i = v + k < VERTEX_COUNT ? v + k : VERTEX_COUNT - 1;
        r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&frame[i]));
    }
    // Eight rows of eight words (x y z length nx ny nz, then the next vertex's x) turned about.
    __m128i t[8], u[8];
    for (int k = 0; k < 4; ++k) {
        t[k] = _mm_unpacklo_epi16(r[2 * k], r[2 * k + 1]);
        t[k + 4] = _mm_unpackhi_epi16(r[2 * k], r[2 * k + 1]);
    }
    for (int k = 0; k < 2; ++k) {
        u[k] = _mm_unpacklo_epi32(t[2 * k], t[2 * k + 1]);      // x y of four vertices
        u[k + 2] = _mm_unpackhi_epi32(t[2 * k], t[2 * k + 1]);  // z length
        u[k + 4] = _mm_unpacklo_epi32(t[2 * k + 4], t[2 * k + 5]);  // nx ny
        u[k + 6] = _mm_unpackhi_epi32(t[2 * k + 4], t[2 * k + 5]);  // nz
    }
    return {_mm256_cvtepi16_epi32(_mm_unpacklo_epi64(u[0], u[1])), _mm256_cvtepi16_epi32(_mm_unpackhi_epi64(u[0], u[1])),
            _mm256_cvtepi16_epi32(_mm_unpacklo_epi64(u[2], u[3])), _mm256_cvtepu16_epi32(_mm_unpackhi_epi64(u[2], u[3])),
            _mm256_cvtepi16_epi32(_mm_unpacklo_epi64(u[4], u[5])), _mm256_cvtepi16_epi32(_mm_unpackhi_epi64(u[4], u[5])),
            _mm256_cvtepi16_epi32(_mm_unpacklo_epi64(u[6], u[7]))};
}

}  // namespace

AVX2 void transform_gouraud(const Rotation& r, const demo::Motion& m, const MorphFrame& frame) {
    const Turn t = turn_of(r);
    alignas(32) std::uint32_t points[LANES], shades[LANES];
    for (int v = 0; v < VERTEX_COUNT; v += LANES) {
        const VertexLanes p = vertex_lanes(frame, v);
        _mm256_store_si256(reinterpret_cast<V*>(points), project8(rotate(t, p.x, p.y, p.z), m));
        _mm256_store_si256(reinterpret_cast<V*>(shades), lit<9>(rotate(t, p.nx, p.ny, p.nz).z3, p.length));
        const int n = valid(v, VERTEX_COUNT);
        for (int k = 0; k < n; ++k) {
            std::memcpy(&projected[v + k].sx, &points[k], 4);
            projected[v + k].shade = static_cast<std::uint16_t>(shades[k]);
        }
    }
}

}  // namespace render3d::avx2
