/*
 * Turns the object's positions and normals by one frame's rotation and leaves screen points in the
 * shared table projected, which each transform call overwrites. Light levels come from the turned
 * normals: the textured path stores them as tile coordinates in the faces, the Gouraud path as a
 * shade per vertex, after first moving the position in the caller's Motion.
 */
#include "render3d/transform.h"

#include "base/word.h"

namespace render3d {

std::array<ProjectedVertex, VERTEX_COUNT> projected;

namespace {

using base::add16;
using base::sub16;

Rotation frame_rotation(const base::Motion& m) {
    return {base::sin_cos(m.angle_a), base::sin_cos(roll_angle(m.angle_c)), base::sin_cos(m.angle_b)};
}

// Lit fraction of a rotated normal: 0 facing away, `full` facing the viewer.
std::uint16_t brightness(std::int16_t z3, std::uint16_t L, int shift, std::uint16_t full) {
    const std::int16_t d = sub16(0, z3);
    if (d < 0) return 0;
    const auto du = static_cast<std::uint16_t>(d);
    // Equality is taken out first because light_fraction's 65536 would wrap to 0 in 16 bits; it
    // also catches d and L both 0, which would divide by zero.
    if (du == L) return full;
    return static_cast<std::uint16_t>(light_fraction(du, L) >> shift);
}

// The heading's share of one tick's drift: the sine's top bits, negated, -4..3.
std::uint16_t drift_factor(std::int16_t s) {
    // The arithmetic shift rounds down, so s = 1 gives -1 while s = -1 gives 0.
    const std::int16_t neg = static_cast<std::int16_t>(-s);  // |s| <= 32767
    return static_cast<std::uint16_t>(neg >> 13);
}

void drift(std::uint16_t& pos, std::int16_t s, std::uint16_t ticks) {
    // Unsigned wraparound does the signed sum: -4 arrives as 0xFFFC, and 0xFFFC * 2 = 0x1FFF8
    // moves pos by -8.
    pos = static_cast<std::uint16_t>(pos + static_cast<std::uint32_t>(drift_factor(s)) * ticks);
}

}  // namespace

base::Angle roll_angle(base::Angle angle_c) {
    std::uint16_t c = angle_c;
    // The upper half turn mirrors the lower one: 0 gives -0x4000, 0x8000 gives 0x4000, and both
    // 0x4000 and 0xC000 give 0.
    if (c >= 0x8000) c = static_cast<std::uint16_t>(65536u - c);
    return static_cast<base::Angle>(c - 0x4000u);
}

Rotated rotate_vector(const Rotation& r, std::int16_t x, std::int16_t y, std::int16_t z) {
    // Each turn reads the results of the one before, so their order matters; the last one, about
    // y, leaves y2 alone.
    const std::int16_t y1 = add16(base::fixmul(r.a.cos, y), base::fixmul(r.a.sin, z));
    const std::int16_t z1 = sub16(base::fixmul(r.a.cos, z), base::fixmul(r.a.sin, y));
    const std::int16_t x2 = sub16(base::fixmul(r.roll.cos, x), base::fixmul(r.roll.sin, y1));
    const std::int16_t y2 = add16(base::fixmul(r.roll.cos, y1), base::fixmul(r.roll.sin, x));
    const std::int16_t x3 = sub16(base::fixmul(r.b.cos, x2), base::fixmul(r.b.sin, z1));
    const std::int16_t z3 = add16(base::fixmul(r.b.cos, z1), base::fixmul(r.b.sin, x2));
    return {x3, y2, z3};
}

ScreenPoint project(Rotated p, std::uint16_t pos_x, std::uint16_t pos_y, std::uint16_t pos_z) {
    std::int32_t Z = add16(p.z3, static_cast<std::int16_t>(pos_z));
    // The show's motion keeps Z >= 1; a vertex at or behind the eye is held at the nearest depth
    // instead of dividing by zero.
    if (Z < 1) Z = 1;
    const std::int32_t nx = add16(p.x3, static_cast<std::int16_t>(pos_x));
    const std::int32_t ny = add16(p.y2, static_cast<std::int16_t>(pos_y));
    // The products stay within 2^23 and the division cuts toward zero: nx = 100 at Z = 512 gives
    // 50, screen x 210.
    const std::int32_t qx = nx * 256 / Z, qy = ny * 256 / Z;
    return {add16(static_cast<std::int16_t>(static_cast<std::uint16_t>(qx)), 160),
            add16(static_cast<std::int16_t>(static_cast<std::uint16_t>(qy)), 100)};
}

std::uint16_t light_fraction(std::uint16_t d, std::uint16_t L) {
    const std::uint32_t lo = d < L ? d : L, hi = d < L ? L : d;
    return static_cast<std::uint16_t>((lo << 16) / hi);
}

// The way back mirrors the way out: 31 gives 29, 59 gives 1. An m above 60 would give a negative
// index.
int morph_frame_for(std::uint16_t m) { return m <= 30 ? m : 60 - m; }

void transform_textured(const base::Motion& m) {
    const Rotation r = frame_rotation(m);
    for (int i = 0; i < VERTEX_COUNT; ++i) {
        const Position& p = object.shape_b[i];
        const ScreenPoint s = project(rotate_vector(r, p.x, p.y, p.z), m.pos_x, m.pos_y, m.pos_z);
        projected[i].sx = s.sx;
        projected[i].sy = s.sy;
    }
    for (FaceShade& f : object.face_shades) {
        // Shift 12 leaves 0..15, laid out as two rows of eight tiles: a half-lit face has s = 8,
        // column 0 of row 1.
        const std::uint16_t s = brightness(rotate_vector(r, f.nx, f.ny, f.nz).z3, f.normal_length, 12, 15);
        f.tile_u = static_cast<std::uint16_t>((s % 8) * TEXTURE_TILE);
        f.tile_v = static_cast<std::uint16_t>((s / 8) * TEXTURE_TILE);
    }
}

void transform_gouraud(base::Motion& m, std::uint16_t step_ticks, std::uint16_t morph_clock) {
    const std::uint16_t t = step_ticks;
    const Rotation r = frame_rotation(m);
    drift(m.pos_z, r.b.sin, t);
    drift(m.pos_x, r.b.cos, t);
    drift(m.pos_y, r.roll.sin, t);

    const MorphFrame& frame = morph_frames()[morph_frame_for(morph_clock)];
    for (int i = 0; i < VERTEX_COUNT; ++i) {
        const Vertex& v = frame[i];
        const ScreenPoint s = project(rotate_vector(r, v.x, v.y, v.z), m.pos_x, m.pos_y, m.pos_z);
        projected[i].sx = s.sx;
        projected[i].sy = s.sy;
        projected[i].shade = brightness(rotate_vector(r, v.nx, v.ny, v.nz).z3, v.normal_length, 9, 127);
    }
}

}  // namespace render3d
