#include "render3d/transform_avx2.h"

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Compiled for AVX2 and only called once the processor has said it has it.
#define AVX2 __attribute__((target("avx2")))

namespace render3d::avx2 {

// The inputs are read with 32-bit gathers, so their layouts are part of the code.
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
AVX2 inline V ramp() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
// A 16-bit word's value from the low half of each lane, as the 16-bit arithmetic wraps.
AVX2 inline V low16(V v) { return _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16); }
AVX2 inline V high16(V v) { return _mm256_srai_epi32(v, 16); }
AVX2 inline V gather(const void* base, V offset) {
    return _mm256_i32gather_epi32(static_cast<const int*>(base), offset, 1);
}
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

// Lanes first.. of count items `stride` bytes apart, the last one repeated past the end.
AVX2 inline V offsets(int first, int count, int stride) {
    return mul(_mm256_min_epi32(add(splat(first), ramp()), splat(count - 1)), splat(stride));
}

inline int valid(int first, int count) { return count - first < LANES ? count - first : LANES; }

// Every vertex's screen point, its position taken from `load` eight at a time.
template <class Load>
AVX2 void project_vertices(const Turn& t, const demo::Motion& m, Load load) {
    alignas(32) std::uint32_t points[LANES];
    for (int v = 0; v < VERTEX_COUNT; v += LANES) {
        V x, y, z;
        load(v, x, y, z);
        _mm256_store_si256(reinterpret_cast<V*>(points), project8(rotate(t, x, y, z), m));
        const int n = valid(v, VERTEX_COUNT);
        for (int k = 0; k < n; ++k) std::memcpy(&projected[v + k].sx, &points[k], 4);
    }
}

}  // namespace

AVX2 void transform_textured(const Rotation& r, const demo::Motion& m) {
    const Turn t = turn_of(r);
    const auto* shape = reinterpret_cast<const std::uint8_t*>(object.shape_b.data());
    project_vertices(t, m, [&](int v, V& x, V& y, V& z) AVX2 {
        const V at = offsets(v, VERTEX_COUNT, 6);
        const V xy = gather(shape, at);
        x = low16(xy), y = high16(xy), z = high16(gather(shape, add(at, splat(2))));
    });
    auto* shades = reinterpret_cast<std::uint8_t*>(object.face_shades.data());
    alignas(32) std::uint32_t tiles[LANES];
    for (int f = 0; f < FACE_COUNT; f += LANES) {
        const V at = offsets(f, FACE_COUNT, 12);
        const V xy = gather(shades, at), zl = gather(shades, add(at, splat(4)));
        const V s = lit<12>(rotate(t, low16(xy), high16(xy), low16(zl)).z3, _mm256_srli_epi32(zl, 16));
        // tile_u = (s % 8) * 32, tile_v = (s / 8) * 32, side by side
        const V tile = _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(s, splat(7)), 5),
                                       _mm256_slli_epi32(_mm256_srli_epi32(s, 3), 21));
        _mm256_store_si256(reinterpret_cast<V*>(tiles), tile);
        const int n = valid(f, FACE_COUNT);
        for (int k = 0; k < n; ++k) std::memcpy(&object.face_shades[f + k].tile_u, &tiles[k], 4);
    }
}

AVX2 void transform_gouraud(const Rotation& r, const demo::Motion& m, const MorphFrame& frame) {
    const Turn t = turn_of(r);
    const auto* vertices = reinterpret_cast<const std::uint8_t*>(frame.data());
    project_vertices(t, m, [&](int v, V& x, V& y, V& z) AVX2 {
        const V at = offsets(v, VERTEX_COUNT, 14);
        const V xy = gather(vertices, at);
        x = low16(xy), y = high16(xy), z = low16(gather(vertices, add(at, splat(4))));
    });
    alignas(32) std::uint32_t shades[LANES];
    for (int v = 0; v < VERTEX_COUNT; v += LANES) {
        const V at = offsets(v, VERTEX_COUNT, 14);
        const V ln = gather(vertices, add(at, splat(6))), yz = gather(vertices, add(at, splat(10)));
        const V s = lit<9>(rotate(t, high16(ln), low16(yz), high16(yz)).z3, _mm256_and_si256(ln, splat(0xFFFF)));
        _mm256_store_si256(reinterpret_cast<V*>(shades), s);
        const int n = valid(v, VERTEX_COUNT);
        for (int k = 0; k < n; ++k) projected[v + k].shade = static_cast<std::uint16_t>(shades[k]);
    }
}

}  // namespace render3d::avx2
