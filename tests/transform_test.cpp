// Rotation, projection, lighting and the scene 2 drift, bit for bit.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/fixed.h"
#include "demo/timeline.h"
#include "render3d/object.h"
#include "render3d/transform.h"

namespace {

using namespace render3d;
using namespace base;

// The members go in the order a, c, b, and only c passes through roll_angle first. Swapping two of
// them would still compile and would turn about the wrong axes.
Rotation rotation_of(Angle a, Angle b, Angle c) { return {sin_cos(a), sin_cos(roll_angle(c)), sin_cos(b)}; }

class Transform : public ::testing::Test {
protected:
    // The tests write to global motion, clocks and object data, so each starts from a reset. A
    // failed build_object ends SetUp with a fatal failure, and the test body is then not run.
    void SetUp() override {
        build_tables();
        ASSERT_TRUE(build_object(stored_object_content()));
        demo::reset_timeline();
        base::StepTicks = 0;
        base::MorphClock.store(0);
    }
};

// Up to 0x8000 the roll is c - 0x4000, beyond it 0xC000 - c, in 16 bits: 0x2000 gives 0xE000, and
// 0x8001 gives 0x3FFF, one step back from the peak.
TEST_F(Transform, RollAngleSwingsAsATriangle) {
    struct Case { Angle c, roll; };
    for (const Case k : {Case{0, 0xC000}, Case{0x4000, 0}, Case{0x8000, 0x4000}, Case{0xC000, 0}, Case{0x2000, 0xE000},
                         Case{0xE000, 0xE000}, Case{0x8001, 0x3FFF}})
        EXPECT_EQ(roll_angle(k.c), k.roll) << std::hex << k.c;
}

TEST_F(Transform, QuarterRollIsTwoMultipliesByAlmostOne) {
    // angle_a = angle_b = 0, angle_c = 0x4000: all sines 0, cosines 32,767.
    const Rotation r = rotation_of(0, 0, 0x4000);
    struct Case { int v, out; };
    // Each multiply by 32,767/32,768 rounds down, which takes 1 from a small positive value and
    // leaves a negative one alone: 100 -> 99 -> 98, but -300 stays -300.
    for (const Case k : {Case{100, 98}, Case{2, 0}, Case{1, 0}, Case{0, 0}, Case{-1, -1}, Case{-300, -300}}) {
        const auto v = static_cast<std::int16_t>(k.v);
        const Rotated p = rotate_vector(r, v, v, v);
        EXPECT_EQ(p.x3, k.out) << k.v;
        EXPECT_EQ(p.y2, k.out) << k.v;
        EXPECT_EQ(p.z3, k.out) << k.v;
    }
    // angle_c = 0 is a quarter turn about the viewing axis, not the identity.
    const Rotated q = rotate_vector(rotation_of(0, 0, 0), 100, 0, 0);
    EXPECT_EQ(q.x3, 0);
    EXPECT_EQ(q.y2, -100);
    EXPECT_EQ(q.z3, 0);
}

TEST_F(Transform, WorkedVertexFromTheStartingMotion) {
    const base::Motion& m = demo::MotionState;
    const Rotated p = rotate_vector(rotation_of(m.angle_a, m.angle_b, m.angle_c), 100, 50, -20);
    EXPECT_EQ(p.x3, 49);
    EXPECT_EQ(p.y2, -100);
    EXPECT_EQ(p.z3, -19);
    const ScreenPoint s = project(p, m.pos_x, m.pos_y, m.pos_z);
    // A negative sx lies left of the screen's first column: project returns such points as they
    // are, without clamping.
    EXPECT_EQ(s.sx, -19);
    EXPECT_EQ(s.sy, 94);
}

TEST_F(Transform, ProjectionRoundsTowardZero) {
    struct Case { int x, y, z, pos_z, sx, sy; };
    // The expected values follow 160 + x * 256 / depth and 100 + y * 256 / depth, with depth = z +
    // pos_z. For x = -3 at depth 512 the quotient -1.5 becomes -1, so sx is 159; rounding down
    // would give 158.
    for (const Case k : {Case{-1, 1, 0, 512, 160, 100}, Case{-3, 3, 0, 512, 159, 101}, Case{100, -100, 12, 244, 260, 0},
                         Case{-160, 100, -256, 512, 0, 200}})
        {
            const ScreenPoint s = project({static_cast<std::int16_t>(k.x), static_cast<std::int16_t>(k.y), static_cast<std::int16_t>(k.z)}, 0, 0,
                                          static_cast<std::uint16_t>(k.pos_z));
            EXPECT_EQ(s.sx, k.sx) << k.x;
            EXPECT_EQ(s.sy, k.sy) << k.y;
        }
    // The offsets are added as 16-bit words before dividing.
    const ScreenPoint s = project({10, 0, 0}, static_cast<std::uint16_t>(-11), 0, 512);
    // 10 + 65,525 wraps to -1, and -256 / 512 rounds to 0, which leaves the centre column.
    EXPECT_EQ(s.sx, 160);
}

TEST_F(Transform, LightFractionAndItsFolding) {
    struct Case { unsigned d, L, fraction; };
    // Below L the fraction is d * 65536 / L, above it L * 65536 / d, so it falls again as d grows:
    // 1066 against 1000 gives 61,478.
    for (const Case k : {Case{500, 1000, 32768}, Case{0, 1000, 0}, Case{999, 1000, 65470}, Case{1066, 1000, 61478},
                         Case{2000, 1000, 32768}, Case{1, 65535, 1}})
        EXPECT_EQ(light_fraction(static_cast<std::uint16_t>(k.d), static_cast<std::uint16_t>(k.L)), k.fraction) << k.d;
}

// Scene 1 lighting through transform_textured: a face normal (0, 0, -d) with length L under the
// near-identity rotation keeps its depth, so d is the lit depth.
TEST_F(Transform, TexturedTilesFromTheFacesDepth) {
    demo::MotionState.angle_a = 0;
    demo::MotionState.angle_b = 0;
    demo::MotionState.angle_c = 0x4000;
    // The fraction's top four bits are the tile t, at u = (t & 7) * 32 and v = (t >> 3) * 32.
    // 63/1000 gives 4128, so tile 1 at (32, 0); 1000/1067 gives 61,420, just under 15 * 4096, so
    // tile 14 at (192, 32).
    struct Case { int d, L, u, v; };
    const Case cases[] = {
        {1000, 1000, 224, 32},  // d = L: tile 15
        {1066, 1000, 224, 32},  // just above L folds back: L/d still tile 15
        {1067, 1000, 192, 32},  // beyond L * 16/15: tile 14
        {500, 1000, 0, 32},     // half: tile 8
        {0, 1000, 0, 0},
        {-5, 1000, 0, 0},       // facing away
        {3, 1000, 0, 0},
        {62, 1000, 0, 0},       // 62/1000 of the way: just under tile 1
        {63, 1000, 32, 0},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        FaceShade& f = object.face_shades[i];
        f.nx = f.ny = 0;
        // A negative nz comes through the rotation's rounding unchanged, so the lit depth is
        // exactly d, which the boundary cases need.
        f.nz = static_cast<std::int16_t>(-cases[i].d);
        f.normal_length = static_cast<std::uint16_t>(cases[i].L);
    }
    transform_textured(demo::MotionState);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(object.face_shades[i].tile_u, cases[i].u) << "d " << cases[i].d;
        EXPECT_EQ(object.face_shades[i].tile_v, cases[i].v) << "d " << cases[i].d;
    }
}

TEST_F(Transform, TexturedProjectsShapeBNotAMorphFrame) {
    morph_frames()[15][0].x = 1234;  // a frame that scene 1 must not read
    transform_textured(demo::MotionState);
    const base::Motion& m = demo::MotionState;
    const Position p = object.shape_b[0];
    // The expected point comes from the same rotation and projection helpers, so this test checks
    // which positions and motion are used, not the arithmetic.
    const ScreenPoint s = project(rotate_vector(rotation_of(m.angle_a, m.angle_b, m.angle_c), p.x, p.y, p.z), m.pos_x, m.pos_y, m.pos_z);
    EXPECT_EQ(projected[0].sx, s.sx);
    EXPECT_EQ(projected[0].sy, s.sy);
}

TEST_F(Transform, DriftFollowsTheHeading) {
    struct Case { Angle b; Angle c; int ticks, dx, dy, dz; };
    // Per tick, each axis moves by its negated sine or cosine >> 13, rounded down: -32,767 gives
    // -4 but +32,767 gives 3, so opposite headings drift at different speeds. x takes the cosine
    // of b, z its sine, and y the sine of the roll.
    const Case cases[] = {
        {0, 0x4000, 0, 0, 0, 0},        // no ticks, no drift
        {0, 0x4000, 1, -4, 0, 0},       // heading -x
        {0x8000, 0x4000, 1, 3, 0, 0},   // turned round: +x, and the factor of -32,767 is 3
        {0x4000, 0x4000, 2, 0, 0, -8},  // sin +1: z falls by 4 a tick
        {0xC000, 0x4000, 5, 0, 0, 15},
        {0, 0x8000, 1, -4, -4, 0},      // roll +0x4000: sine +1 moves y by -4
        {0, 0, 1, -4, 3, 0},            // roll -0x4000
        {0x2000, 0x4000, 3, -9, 0, -9}, // 23,170 >> 13 = 2, negated -3
    };
    for (const Case& k : cases) {
        // transform_gouraud adds the drift to MotionState itself, so the position is set afresh
        // for every case.
        demo::MotionState = {0x4000, k.b, k.c, 100, 200, 1000};
        base::StepTicks = static_cast<std::uint16_t>(k.ticks);
        transform_gouraud(demo::MotionState, base::StepTicks, base::MorphClock.load());
        EXPECT_EQ(static_cast<std::int16_t>(demo::MotionState.pos_x), 100 + k.dx) << std::hex << k.b << " " << k.c;
        EXPECT_EQ(static_cast<std::int16_t>(demo::MotionState.pos_y), 200 + k.dy) << std::hex << k.b << " " << k.c;
        EXPECT_EQ(static_cast<std::int16_t>(demo::MotionState.pos_z), 1000 + k.dz) << std::hex << k.b << " " << k.c;
    }
}

TEST_F(Transform, MorphClockChoosesTheFrame) {
    struct Case { int m, frame; };
    // The frame is m up to 30 and 60 - m after it, so 31 gives 29 and 45 gives 15.
    for (const Case k : {Case{0, 0}, Case{15, 15}, Case{30, 30}, Case{31, 29}, Case{45, 15}, Case{59, 1}})
        EXPECT_EQ(morph_frame_for(static_cast<std::uint16_t>(k.m)), k.frame) << k.m;

    // transform_gouraud projects and lights the chosen frame.
    demo::MotionState = {0x4000, 0x1000, 0x4000, 0, 0, 600};
    base::MorphClock.store(45);
    transform_gouraud(demo::MotionState, base::StepTicks, base::MorphClock.load());
    // StepTicks is still 0 from SetUp, so the call added no drift and the position read here is
    // the one it projected with.
    const base::Motion& m = demo::MotionState;
    const Rotation r = rotation_of(m.angle_a, m.angle_b, m.angle_c);
    for (int i = 0; i < VERTEX_COUNT; i += 7) {
        const Vertex& v = morph_frames()[15][i];
        const ScreenPoint s = project(rotate_vector(r, v.x, v.y, v.z), m.pos_x, m.pos_y, m.pos_z);
        EXPECT_EQ(projected[i].sx, s.sx) << i;
        EXPECT_EQ(projected[i].sy, s.sy) << i;
        const Rotated n = rotate_vector(r, v.nx, v.ny, v.nz);
        const int d = -n.z3;
        // The sign is tested before the cast, which would turn a negative depth into a large
        // positive one. d equal to the length is a case of its own because a full fraction of
        // 65,536 >> 9 would be 128, one past the top shade.
        const int expected = d < 0 ? 0 : d == v.normal_length ? 127 : light_fraction(static_cast<std::uint16_t>(d), v.normal_length) >> 9;
        EXPECT_EQ(projected[i].shade, expected) << i;
    }
}

TEST_F(Transform, GouraudShadeEnds) {
    // A vertex normal straight at the viewer under the near-identity rotation: d = L gives 127,
    // half of it 64, away 0.
    demo::MotionState = {0, 0, 0x4000, 0, 0, 1000};
    base::MorphClock.store(0);
    // Clock 0 selects frame 0, so these references alter the very vertices that the call below
    // lights.
    Vertex& v0 = morph_frames()[0][0];
    Vertex& v1 = morph_frames()[0][1];
    Vertex& v2 = morph_frames()[0][2];
    const Vertex saved[3] = {v0, v1, v2};
    v0.nx = v0.ny = 0, v0.nz = -800, v0.normal_length = 800;
    v1.nx = v1.ny = 0, v1.nz = -400, v1.normal_length = 800;
    v2.nx = v2.ny = 0, v2.nz = 400, v2.normal_length = 800;
    transform_gouraud(demo::MotionState, base::StepTicks, base::MorphClock.load());
    EXPECT_EQ(projected[0].shade, 127);
    EXPECT_EQ(projected[1].shade, 64);
    EXPECT_EQ(projected[2].shade, 0);
    // The frames are shared, so the altered normals are put back. The checks above are EXPECTs,
    // which carry on after a failure, so this line is still reached.
    v0 = saved[0], v1 = saved[1], v2 = saved[2];
}

}  // namespace
