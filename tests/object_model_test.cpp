// The start-up precomputation: corner tables, morph frames, face and vertex normals, the FaceShade
// normals left behind and the texture tiles, on small made-up content and on the stored one.
#include <gtest/gtest.h>

#include <vector>

#include "base/fixed.h"
#include "demo/show.h"
#include "host/headless.h"
#include "render3d/object.h"

namespace {

using namespace render3d;
using namespace base;

// Made-up content: face 0 is the worked triangle on vertices 0, 1, 2; every other face is a point
// on one of the vertices 3..284, so those three are used by face 0 alone.
struct Fixture {
    std::vector<std::uint8_t> a, b, c, faces, texels;
    Fixture() : a(SHAPE_BYTES), b(SHAPE_BYTES), c(SHAPE_BYTES), faces(FACE_LIST_BYTES), texels(TEXEL_MAP_BYTES, 0x0F) {
        set(0, 0, -206, 0, -4);
        set(0, 1, -201, -7, -7);
        set(0, 2, -195, 0, -14);
        for (int s : {1, 2})
            for (int i = 0; i < 9; ++i) shape(s)[i * 2] = a[i * 2], shape(s)[i * 2 + 1] = a[i * 2 + 1];
        corner(0, 0, 0), corner(0, 1, 1), corner(0, 2, 2);
        for (int f = 1; f < FACE_COUNT; ++f)
            for (int k = 0; k < 3; ++k) corner(f, k, 3 + (f - 1) % (VERTEX_COUNT - 3));
    }
    std::vector<std::uint8_t>& shape(int s) { return s == 0 ? a : s == 1 ? b : c; }
    static void put(std::vector<std::uint8_t>& bytes, int word, int value) {
        bytes[2 * word] = static_cast<std::uint8_t>(value & 0xFF);
        bytes[2 * word + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    }
    void set(int s, int v, int x, int y, int z) {
        put(shape(s), 3 * v, x);
        put(shape(s), 3 * v + 1, y);
        put(shape(s), 3 * v + 2, z);
    }
    void corner(int f, int k, int v) { put(faces, 3 * f + k, 6 * v); }
    ObjectContent content() const { return {a.data(), b.data(), c.data(), faces.data(), texels.data()}; }
};

class Precompute : public ::testing::Test {
protected:
    void SetUp() override { build_tables(); }
};

TEST_F(Precompute, WorkedFaceNormalAndASingleFacesVertex) {
    Fixture fx;
    ASSERT_TRUE(build_object(fx.content()));
    EXPECT_EQ(object.projected_corners[0], (std::array<std::uint16_t, 3>{0, 1, 2}));
    EXPECT_EQ(object.frame_corners[FACE_COUNT - 1], (std::array<std::uint16_t, 3>{3 + 561 % 282, 3 + 561 % 282, 3 + 561 % 282}));
    const FaceShade& s = object.face_shades[0];
    EXPECT_EQ(s.nx, -70);
    EXPECT_EQ(s.ny, -17);
    EXPECT_EQ(s.nz, -77);
    EXPECT_EQ(s.normal_length, 105);
    // Used by face 0 alone, so each corner carries that face's normal, in every frame.
    for (int k : {0, 15, 30})
        for (int v = 0; v < 3; ++v) {
            const Vertex& x = morph_frames()[k][v];
            EXPECT_EQ(x.nx, -70);
            EXPECT_EQ(x.ny, -17);
            EXPECT_EQ(x.nz, -77);
            EXPECT_EQ(x.normal_length, 105);
        }
    // A vertex that only point faces touch has a zero normal.
    EXPECT_EQ(morph_frames()[0][3].normal_length, 0);
}

TEST_F(Precompute, BlendsRoundTowardZero) {
    Fixture fx;
    fx.set(0, 3, 0, 0, 100);
    fx.set(1, 3, -1, 15, 100);
    fx.set(2, 3, 14, 15, -200);
    ASSERT_TRUE(build_object(fx.content()));
    const MorphFrame* frames = morph_frames();
    for (int k = 1; k < 15; ++k) {
        EXPECT_EQ(frames[k][3].x, 0) << k;   // 0 -> -1 stays 0 until frame 15
        EXPECT_EQ(frames[k][3].y, k) << k;   // 0 -> 15 moves one a frame
        EXPECT_EQ(frames[k][3].z, 100) << k;
        EXPECT_EQ(frames[15 + k][3].x, -1 + 15 * k / 15) << k;
        EXPECT_EQ(frames[15 + k][3].z, 100 - 20 * k) << k;
    }
    EXPECT_EQ(frames[15][3].x, -1);
    EXPECT_EQ(frames[30][3].x, 14);
    EXPECT_EQ(frames[30][3].z, -200);
    // A -> B of -7 over 15 frames: trunc(-7k/15), never floor.
    fx.set(1, 4, -7, 0, 0);
    ASSERT_TRUE(build_object(fx.content()));
    for (int k = 1; k < 15; ++k) EXPECT_EQ(frames[k][4].x, -7 * k / 15) << k;
    EXPECT_EQ(frames[3][4].x, -1);
}

TEST_F(Precompute, FaceShadeKeepsShapeBsNormals) {
    Fixture fx;
    // ShapeC is ShapeB doubled, so frame 30's face normal is four times frame 15's.
    fx.set(2, 0, -412, 0, -8);
    fx.set(2, 1, -402, -14, -14);
    fx.set(2, 2, -390, 0, -28);
    ASSERT_TRUE(build_object(fx.content()));
    EXPECT_EQ(morph_frames()[30][0].nx, -280);
    const FaceShade& s = object.face_shades[0];
    EXPECT_EQ(s.nx, -70);
    EXPECT_EQ(s.ny, -17);
    EXPECT_EQ(s.nz, -77);
    EXPECT_EQ(s.normal_length, 105);
}

TEST_F(Precompute, TextureTilesStepTheLowNibble) {
    Fixture fx;
    fx.texels[0] = 0x0F;
    fx.texels[1] = 0xEF;
    fx.texels[31 * 32 + 31] = 0x7F;
    ASSERT_TRUE(build_object(fx.content()));
    auto texel = [](int tile, int x, int y) {
        return object.texture[((tile / 8) * 32 + y) * TEXTURE_WIDTH + (tile % 8) * 32 + x];
    };
    struct Case { int tile, x, y, value; };
    for (const Case c : {Case{0, 0, 0, 0x00}, Case{0, 1, 0, 0xE0}, Case{15, 0, 0, 0x0F}, Case{15, 1, 0, 0xEF},
                         Case{8, 0, 0, 0x08}, Case{7, 1, 0, 0xE7}, Case{9, 31, 31, 0x79}})
        EXPECT_EQ(texel(c.tile, c.x, c.y), c.value) << "tile " << c.tile;
}

TEST_F(Precompute, RangeFailures) {
    {
        // A face of ShapeC whose normal needs more than 16 bits: caught in frame 16 onwards.
        Fixture fx;
        fx.set(2, 0, 0, 0, 0);
        fx.set(2, 1, 200, 0, 0);
        fx.set(2, 2, 0, 200, 0);
        EXPECT_FALSE(build_object(fx.content()));
    }
    {
        // Vertex 3 a corner of faces 1..7, 21 times; 20 is still allowed.
        Fixture fx;
        for (int k = 0; k < 3; ++k) fx.corner(283, k, 4);
        for (int f = 1; f <= 7; ++f)
            for (int k = 0; k < 3; ++k) fx.corner(f, k, 3);
        EXPECT_FALSE(build_object(fx.content()));
        fx.corner(7, 2, 5);
        EXPECT_TRUE(build_object(fx.content()));
    }
}

TEST_F(Precompute, StoredContentFramesAreTheShapes) {
    ASSERT_TRUE(build_object(stored_object_content()));
    const ObjectContent& c = stored_object_content();
    auto at = [](const std::uint8_t* s, int i) { return static_cast<std::int16_t>(s[2 * i] | (s[2 * i + 1] << 8)); };
    for (int v = 0; v < VERTEX_COUNT; ++v) {
        for (auto [k, shape] : {std::pair{0, c.shape_a}, std::pair{15, c.shape_b}, std::pair{30, c.shape_c}}) {
            const Vertex& x = morph_frames()[k][v];
            EXPECT_EQ(x.x, at(shape, 3 * v));
            EXPECT_EQ(x.y, at(shape, 3 * v + 1));
            EXPECT_EQ(x.z, at(shape, 3 * v + 2));
        }
        EXPECT_EQ(object.shape_b[v].x, at(c.shape_b, 3 * v));
    }
    // Frame 15's vertex normals come from ShapeB's faces like any frame's: recompute one.
    const int v = 100;
    long sum[3] = {0, 0, 0};
    int uses = 0;
    for (int f = 0; f < FACE_COUNT; ++f)
        for (int k = 0; k < 3; ++k)
            if (object.frame_corners[f][k] == v) {
                ++uses;
                sum[0] += object.face_shades[f].nx;
                sum[1] += object.face_shades[f].ny;
                sum[2] += object.face_shades[f].nz;
            }
    ASSERT_GT(uses, 0);
    EXPECT_EQ(morph_frames()[15][v].nx, sum[0] / uses);
    EXPECT_EQ(morph_frames()[15][v].ny, sum[1] / uses);
    EXPECT_EQ(morph_frames()[15][v].nz, sum[2] / uses);
}

TEST(PrecomputeFailure, EndsTheShowBeforeTheTimerStarts) {
    Fixture fx;
    fx.set(2, 0, 0, 0, 0);
    fx.set(2, 1, 200, 0, 0);
    fx.set(2, 2, 0, 200, 0);
    const ObjectContent bad = fx.content();
    use_object_content(&bad);
    host::HeadlessOptions options;
    options.time_limit = host::seconds(20);
    const host::HeadlessResult r = host::run_headless(options);
    use_object_content(nullptr);
    EXPECT_TRUE(r.terminated);
    EXPECT_EQ(r.console, "Music, grafx, and code has all been made entirely by one person: QUILLOR\r\n");
    EXPECT_EQ(r.vector8_writes, 0u);
    EXPECT_EQ(r.timer_programmings, 0u);
    EXPECT_EQ(r.final_mode, 0x03);
}

}  // namespace
