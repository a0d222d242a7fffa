// The voxel renderer: whole frames from known start values, the horizon, and the column erase.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "base/fixed.h"
#include "landscape/landscape.h"
#include "machine/machine.h"
#include "platform/pc.h"

namespace {

using namespace landscape;
using namespace base;

// A bare machine in mode 13h for the Screen, the tables and the maps.
class LandscapeRender : public ::testing::Test {
protected:
    static void SetUpTestSuite() { base::build_tables(); }
    void SetUp() override {
        generate_landscape();
        platform::bind(&pc);
        std::memset(platform::screen(), 0, 64000);
        reset_landscape();
    }
    void TearDown() override { platform::bind(nullptr); }

    static std::uint8_t pixel(int x, int y) { return platform::screen()[y * 320 + x]; }
    static std::uint64_t screen_sum() {
        const std::uint8_t* s = platform::screen();
        return std::accumulate(s, s + 64000, std::uint64_t{0});
    }

    // A level plain of one height and one colour.
    static void flat(std::uint8_t h, std::uint8_t k) {
        std::memset(HeightMap(), h, MAP_CELLS);
        std::memset(ColourMap(), k, MAP_CELLS);
    }

    machine::Machine pc;
};

TEST_F(LandscapeRender, WholeFrameFromTheStartValues) {
    camera().altitude = 16384;
    render_landscape();
    const auto& top = render_state.column_top;
    EXPECT_EQ(top[0], 157);
    EXPECT_EQ(top[40], 151);
    EXPECT_EQ(top[80], 181);
    EXPECT_EQ(top[120], 133);
    EXPECT_EQ(top[159], 166);
    EXPECT_EQ(*std::min_element(top.begin(), top.end()), 132);
    EXPECT_EQ(*std::max_element(top.begin(), top.end()), 181);
    EXPECT_EQ(pixel(160, 181), 78);
    EXPECT_EQ(pixel(161, 181), 78);
    EXPECT_EQ(screen_sum(), 1'995'428u);
    EXPECT_EQ(camera().heading_sin, 0);
    EXPECT_EQ(camera().heading_cos, 32767);
}

TEST_F(LandscapeRender, FirstFrameClearsWhatScene2Left) {
    std::memset(platform::screen(), 0xAB, 64000);
    camera().altitude = 65535;  // every sample lands below the Screen
    render_landscape();
    EXPECT_EQ(screen_sum(), 0u);
    for (std::int16_t t : render_state.column_top) EXPECT_EQ(t, 200);
}

// From the start altitude over level ground: the sea is below the Screen at every slice, and
// the first ground that shows, at the farthest slice only, stands at 188.
TEST_F(LandscapeRender, StartAltitudeShowsOnlyHighGround) {
    struct Case { std::uint8_t height; std::int16_t top; };
    for (const Case& c : {Case{95, 200}, Case{187, 200}, Case{188, 199}, Case{255, 166}}) {
        reset_landscape();
        flat(c.height, 100);
        render_landscape();
        for (std::int16_t t : render_state.column_top) ASSERT_EQ(t, c.top) << int{c.height};
    }
}

// Over level ground the far edge of the plain is straight, so each column's top shows the tilt.
TEST_F(LandscapeRender, BankTiltsTheHorizon) {
    struct Case { std::int16_t bank; int left_edge; int right_edge; };
    for (const Case& c : {Case{160, 0, 0}, Case{323, -40, 39}, Case{0, 40, -40}, Case{161, 0, 0}}) {
        reset_landscape();
        flat(95, 100);
        camera().altitude = 8600;
        camera().bank = c.bank;
        render_landscape();
        const auto& top = render_state.column_top;
        const int level = top[80];  // j = 0 is never tilted
        EXPECT_EQ(top[0] - level, c.left_edge) << c.bank;
        EXPECT_EQ(top[159] - level, c.right_edge) << c.bank;
        for (int j = -80; j < 80; ++j)
            ASSERT_EQ(top[80 + j] - level, base::product((c.bank >> 2) - 40, j)) << c.bank << " " << j;
    }
}

// Ground above the eye at the nearest slice: one run from row 0 to the bottom, its colour
// falling by one per row and borrowing across the two bytes of the word below 0.
TEST_F(LandscapeRender, LongRunBorrowsAcrossTheWord) {
    flat(95, 16);
    camera().altitude = 0;
    render_landscape();
    for (std::int16_t t : render_state.column_top) ASSERT_EQ(t, 0);
    struct Row { int n; std::uint8_t left, right; };
    for (const Row& r : {Row{0, 16, 16}, Row{15, 1, 1}, Row{16, 0, 0}, Row{17, 255, 254}, Row{18, 254, 253},
                         Row{199, (16 * 257 - 199 * 257) & 0xFF, ((16 * 257 - 199 * 257) >> 8) & 0xFF}}) {
        EXPECT_EQ(pixel(100, r.n), r.left) << r.n;
        EXPECT_EQ(pixel(101, r.n), r.right) << r.n;
    }
}

// The erase lags a frame: what the last frame no longer covers is cleared by the next one.
TEST_F(LandscapeRender, EraseOfAnEmptyColumnComesOneFrameLate) {
    camera().altitude = 16384;
    render_landscape();
    const std::uint64_t first = screen_sum();
    const auto first_tops = render_state.column_top;
    camera().altitude = 65535;
    render_landscape();  // draws nothing; nothing is erased yet
    EXPECT_EQ(screen_sum(), first);
    for (std::int16_t t : render_state.column_top) EXPECT_EQ(t, 200);
    EXPECT_EQ(render_state.previous_column_top, first_tops);
    render_landscape();  // clears each pair from the first frame's top down to row 199
    EXPECT_EQ(screen_sum(), 0u);
}

}  // namespace
