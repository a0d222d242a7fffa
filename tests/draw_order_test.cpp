// The object's face order: the layer angle_b puts in front, clipping against it, and the fill patterns.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "base/fixed.h"
#include "demo/timeline.h"
#include "machine/machine.h"
#include "platform/pc.h"
#include "render3d/draw.h"
#include "render3d/erase.h"
#include "render3d/object.h"
#include "render3d/transform.h"

namespace {

using namespace render3d;
using namespace base;

constexpr std::uint8_t UNTOUCHED = 0xEE;

// One visible triangle per face group, every other face collapsed onto one point. Vertices
// 0..2 make group 1's face, 3..5 group 2's, 6..8 group 3's; vertex 9 is the collapsed point.
struct DrawOrder : ::testing::Test {
    machine::Machine m;

    void SetUp() override {
        platform::bind(&m);
        build_tables();
        reset_span_erase();
        m.vga.vram.fill(UNTOUCHED);
        for (auto& c : object.projected_corners) c = {9, 9, 9};
        for (auto& s : object.face_shades) s.tile_u = s.tile_v = 0;
        for (auto& p : projected) p = {5, 5, 0};
        object.projected_corners[GROUP1_FIRST] = {0, 1, 2};
        object.projected_corners[GROUP2_FIRST] = {3, 4, 5};
        object.projected_corners[GROUP3_FIRST] = {6, 7, 8};
    }
    void TearDown() override { platform::bind(nullptr); }

    // A flat-top triangle on rows top..top+height-1, columns a..b-1 on its first row.
    void place(int first_vertex, int a, int b, int top, int height, std::uint16_t shade) {
        auto w = [](int v) { return static_cast<std::int16_t>(v); };
        projected[first_vertex] = {w(a), w(top), shade};
        projected[first_vertex + 1] = {w(b), w(top), shade};
        projected[first_vertex + 2] = {w((a + b) / 2), w(top + height), shade};
    }
    // The page the frame just drawn recorded into (the erase has flipped draw_page).
    const ExtentPage& drawn() const { return span_erase.pages[span_erase.draw_page ^ 1]; }
    std::uint8_t at(int x, int y) const { return m.vga.vram[y * 320 + x]; }
};

TEST_F(DrawOrder, AngleBPicksTheFrontLayer) {
    // Three groups on separate rows: where each one is recorded shows how it was drawn.
    place(0, 10, 60, 10, 20, 11);
    place(3, 10, 60, 50, 20, 22);
    place(6, 10, 60, 100, 20, 33);
    struct Case {
        std::uint16_t angle_b;
        bool group_in_first_layer[3];
    };
    for (const Case c : {Case{32768, {true, false, true}}, Case{32769, {false, true, false}},
                         Case{0, {true, false, true}}, Case{65535, {false, true, false}}}) {
        SCOPED_TRACE(c.angle_b);
        reset_span_erase();
        demo::MotionState.angle_b = c.angle_b;
        draw_object_gouraud(demo::MotionState.angle_b);
        const int rows[3] = {10, 50, 100};
        for (int g = 0; g < 3; ++g) {
            const bool first = !drawn().first_layer[rows[g]].empty();
            const bool second = !drawn().second_layer[rows[g]].empty();
            EXPECT_EQ(first, c.group_in_first_layer[g]) << "group " << g + 1;
            EXPECT_EQ(second, !c.group_in_first_layer[g]) << "group " << g + 1;
        }
    }
}

TEST_F(DrawOrder, BackLayerStaysOffTheFrontLayer) {
    // Group 1 over columns 100..199, group 2 over 150..249 on the same rows.
    place(0, 100, 200, 10, 60, 11);
    place(3, 150, 250, 10, 60, 22);
    demo::MotionState.angle_b = 32768;  // body in front: group 2 starts where the body ends
    draw_object_gouraud(demo::MotionState.angle_b);
    EXPECT_EQ(at(175, 10), 11);
    EXPECT_EQ(at(199, 10), 11);
    EXPECT_EQ(at(200, 10), 22);

    reset_span_erase();
    m.vga.vram.fill(UNTOUCHED);
    demo::MotionState.angle_b = 32769;  // the part at positive x in front: the body stops at it
    draw_object_gouraud(demo::MotionState.angle_b);
    EXPECT_EQ(at(175, 10), 22);
    EXPECT_EQ(at(149, 10), 11);
    EXPECT_EQ(at(150, 10), 22);
}

TEST_F(DrawOrder, BackSpanEnclosingTheFrontRunIsDropped) {
    // The body encloses the small part at positive x, which is in front: body rows that
    // would show on both sides of it are left empty.
    place(0, 50, 250, 10, 80, 11);
    place(3, 140, 160, 10, 10, 22);
    demo::MotionState.angle_b = 40000;
    draw_object_gouraud(demo::MotionState.angle_b);
    EXPECT_EQ(at(150, 10), 22);
    EXPECT_EQ(at(60, 10), UNTOUCHED);
    EXPECT_EQ(at(240, 10), UNTOUCHED);
    EXPECT_TRUE(drawn().second_layer[10].empty());
    // Below the front part the body is whole again.
    EXPECT_EQ(at(150, 30), 11);
}

TEST_F(DrawOrder, WithinALayerLaterFacesPaintOver) {
    place(0, 100, 200, 10, 60, 11);
    place(6, 150, 250, 10, 60, 33);
    demo::MotionState.angle_b = 0;  // groups 1 and 3 both in the front layer
    draw_object_gouraud(demo::MotionState.angle_b);
    EXPECT_EQ(at(175, 10), 33);
    EXPECT_EQ(drawn().first_layer[10].first, 3200 + 100);
    EXPECT_EQ(drawn().first_layer[10].last, 3200 + 250);
}

TEST(CornerPattern, EightWaysOfLayingTheSquare) {
    using UV = std::array<std::array<std::uint16_t, 2>, 3>;
    EXPECT_EQ(corner_pattern(1), (UV{{{15, 0}, {15, 15}, {0, 15}}}));
    EXPECT_EQ(corner_pattern(8), (UV{{{0, 15}, {0, 0}, {15, 0}}}));
    EXPECT_EQ(corner_pattern(9), corner_pattern(1));
    EXPECT_EQ(corner_pattern(2), (UV{{{16, 15}, {16, 0}, {31, 0}}}));
    EXPECT_EQ(corner_pattern(5), (UV{{{15, 16}, {15, 31}, {0, 31}}}));
    EXPECT_EQ(corner_pattern(7), (UV{{{31, 16}, {31, 31}, {16, 31}}}));
}

// Texels that name their 16 x 16 square: 4 x 16 + (u / 16 mod 16) + 16 x (v / 16).
struct TexturedOrder : DrawOrder {
    void SetUp() override {
        DrawOrder::SetUp();
        for (int v = 0; v < TEXTURE_HEIGHT; ++v)
            for (int u = 0; u < TEXTURE_WIDTH; ++u)
                object.texture[v * TEXTURE_WIDTH + u] = static_cast<std::uint8_t>(u / 16 + 16 * (v / 16));
    }
    static int square(int u, int v) { return u / 16 + 16 * (v / 16); }
};

TEST_F(TexturedOrder, EachRangeStartsItsPatternAfresh) {
    // Group 2's first face gets pattern 1, the top-left square of its tile, in either order.
    object.face_shades[GROUP2_FIRST].tile_u = 224;
    object.face_shades[GROUP2_FIRST].tile_v = 32;
    place(3, 100, 140, 50, 40, 0);
    for (std::uint16_t angle_b : {std::uint16_t{1000}, std::uint16_t{50000}}) {
        reset_span_erase();
        m.vga.vram.fill(UNTOUCHED);
        demo::MotionState.angle_b = angle_b;
        draw_object_textured(demo::MotionState.angle_b);
        EXPECT_EQ(at(120, 55), square(224, 32)) << angle_b;
    }
}

TEST_F(TexturedOrder, TheNthFaceOfARangeGetsPatternNModEight) {
    // Faces 0..8 of group 1 each drawn on their own rows; face k has n = k + 1.
    for (int k = 0; k < 9; ++k) {
        const std::uint16_t base = static_cast<std::uint16_t>(10 + 3 * k);
        object.projected_corners[k] = {base, static_cast<std::uint16_t>(base + 1), static_cast<std::uint16_t>(base + 2)};
        place(base, 20, 60, 10 + 20 * k, 15, 0);
        object.face_shades[k].tile_u = 224;  // brightness 15
        object.face_shades[k].tile_v = 32;
    }
    demo::MotionState.angle_b = 0;
    draw_object_textured(demo::MotionState.angle_b);
    const int quadrant_of_pattern[8] = {0, 0, 1, 1, 16, 16, 17, 17};
    for (int k = 0; k < 9; ++k) {
        const int p = (k + 1) % 8;
        EXPECT_EQ(at(40, 10 + 20 * k + 3), square(224, 32) + quadrant_of_pattern[p]) << "face " << k;
    }
    // Pattern 6 lays (240, 63), (240, 48), (255, 48) for brightness 15: one square, rows 48..63.
    const auto uv = corner_pattern(6);
    EXPECT_EQ(uv[0][0] + 224, 240);
    EXPECT_EQ(uv[0][1] + 32, 63);
    EXPECT_EQ(uv[2][0] + 224, 255);
    EXPECT_EQ(uv[2][1] + 32, 48);
}

}  // namespace
