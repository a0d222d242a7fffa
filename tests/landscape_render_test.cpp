#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "demo/timeline.h"
#include "landscape/landscape.h"
#include "machine/machine.h"
#include "platform/pc.h"
#include "render3d/math.h"

namespace {

using namespace landscape;

// A bare machine in mode 13h for the Screen, the tables and the maps.
class LandscapeRender : public ::testing::Test {
protected:
    static void SetUpTestSuite() { render3d::build_tables(); }
    void SetUp() override {
        generate_landscape();
        platform::bind(&pc);
        std::memset(platform::screen(), 0, 64000);
        reset_landscape();
    }
    void TearDown() override {
        use_wide_lanes(true);
        platform::bind(nullptr);
    }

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
            ASSERT_EQ(top[80 + j] - level, render3d::product((c.bank >> 2) - 40, j)) << c.bank << " " << j;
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

// The frame rules written plainly, slice by slice, for comparison with the renderer.
struct Reference {
    std::int16_t top[160];
    std::int16_t previous[160];
    std::uint8_t screen[64000];

    void frame(const Camera& cam) {
        for (int c = 0; c < 160; ++c) {
            const std::int16_t old = previous[c], last = top[c];
            previous[c] = last;
            for (int y = old; y < last; ++y) screen[y * 320 + 2 * c] = screen[y * 320 + 2 * c + 1] = 0;
            top[c] = 200;
        }
        std::uint16_t depth[64];
        for (int d = 0; d < 64; ++d)
            depth[d] = static_cast<std::uint16_t>((std::uint32_t{render3d::ReciprocalTable[d]} * cam.altitude) >> 16);
        const render3d::SinCos sc = render3d::sin_cos(cam.heading);
        const int t = cam.bank >> 2;
        std::uint16_t fx = cam.cam_x, fy = cam.cam_y;
        for (int d = 8; d < 64; ++d) {
            const std::int16_t lx = static_cast<std::int16_t>((sc.cos * 4 * d) >> 16);
            const std::int16_t ly = static_cast<std::int16_t>((-sc.sin * 4 * d) >> 16);
            for (int j = -80; j < 80; ++j) {
                const std::uint16_t sx = static_cast<std::uint16_t>(fx + j * lx);
                const std::uint16_t sy = static_cast<std::uint16_t>(fy + j * ly);
                const int cell = (sy >> 8) * 256 + (sx >> 8);
                const std::uint32_t e = HeightMap()[cell];
                const std::uint8_t k = ColourMap()[cell];
                const std::uint16_t sum = static_cast<std::uint16_t>(
                    depth[d] - ((e * 64 * render3d::ReciprocalTable[d]) >> 16) + cam.horizon_row +
                    render3d::product(t - 40, j));
                std::int16_t row = static_cast<std::int16_t>(sum);
                if (row < 0) row = 0;
                const int p = 80 + j;
                if (row >= top[p]) continue;
                std::uint16_t fill = static_cast<std::uint16_t>(k * 257);
                for (int y = row; y < top[p]; ++y) {
                    screen[y * 320 + 2 * p] = static_cast<std::uint8_t>(fill & 0xFF);
                    screen[y * 320 + 2 * p + 1] = static_cast<std::uint8_t>(fill >> 8);
                    fill = static_cast<std::uint16_t>(fill - 257);
                }
                top[p] = row;
            }
            fx = static_cast<std::uint16_t>(fx + (sc.sin >> 7));
            fy = static_cast<std::uint16_t>(fy + (sc.cos >> 7));
        }
    }
};

// Frame after frame along the flight, and at cameras the script never reaches.
void match_the_plain_rules() {
    static Reference ref;
    std::fill(std::begin(ref.top), std::end(ref.top), 200);
    std::fill(std::begin(ref.previous), std::end(ref.previous), 0);
    std::memset(ref.screen, 0, sizeof ref.screen);
    auto check = [&](int when) {
        ref.frame(camera());
        render_landscape();
        ASSERT_EQ(std::memcmp(ref.screen, platform::screen(), 64000), 0) << when;
        for (int c = 0; c < 160; ++c) ASSERT_EQ(ref.top[c], render_state.column_top[c]) << when << " " << c;
    };
    for (std::uint16_t t = 0; t < 750; ++t) {
        const std::uint16_t p = demo::fire_events(FlightEvents, t, static_cast<std::uint16_t>(t + 1), t == 0, fly);
        fly(static_cast<std::uint16_t>(t + 1 - p));
        check(t);
        if (::testing::Test::HasFatalFailure()) return;
    }
    struct Odd { std::uint16_t altitude, heading; std::int16_t bank; };
    int n = 1000;
    for (const Odd& o : {Odd{0, 0, 160}, Odd{0, 12345, 0}, Odd{65535, 40000, 323}, Odd{40000, 16384, 200},
                         Odd{3000, 49152, 100}, Odd{9000, 32768, 323}, Odd{20000, 777, 0}, Odd{6000, 60000, 250}}) {
        camera().altitude = o.altitude;
        camera().heading = o.heading;
        camera().bank = o.bank;
        camera().cam_x = static_cast<std::uint16_t>(camera().cam_x + 7777);
        check(n++);
        check(n++);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// With AVX2 (sixteen column pairs at a time) where the processor has it.
TEST_F(LandscapeRender, MatchesThePlainRulesFrameAfterFrame) {
    EXPECT_EQ(use_wide_lanes(true), __builtin_cpu_supports("avx2") != 0);
    match_the_plain_rules();
}

// Eight column pairs at a time, as on processors without AVX2.
TEST_F(LandscapeRender, NarrowLanesMatchThePlainRulesFrameAfterFrame) {
    EXPECT_FALSE(use_wide_lanes(false));
    match_the_plain_rules();
}

// Headings all round the turn, so that the pairs' cells run along rows, along columns and across
// both in either direction, over ground whose every cell differs from its neighbours.
TEST_F(LandscapeRender, MatchesThePlainRulesAtEveryHeading) {
    std::uint8_t* h = HeightMap();
    std::uint8_t* k = ColourMap();
    for (int i = 0; i < MAP_CELLS; ++i) {
        h[i] = static_cast<std::uint8_t>(95 + (i * 37 + (i >> 8) * 11) % 161);
        k[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8) * 3);
    }
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide);
        reset_landscape();
        use_wide_lanes(wide);
        static Reference ref;
        std::fill(std::begin(ref.top), std::end(ref.top), 200);
        std::fill(std::begin(ref.previous), std::end(ref.previous), 0);
        std::memset(ref.screen, 0, sizeof ref.screen);
        std::memset(platform::screen(), 0, 64000);
        camera().altitude = 12000;
        for (unsigned a = 0; a < 65536; a += 1111) {
            camera().heading = static_cast<std::uint16_t>(a);
            camera().bank = static_cast<std::int16_t>(a % 324);
            camera().cam_x = static_cast<std::uint16_t>(camera().cam_x + 4321);
            camera().cam_y = static_cast<std::uint16_t>(camera().cam_y + 1234);
            ref.frame(camera());
            render_landscape();
            ASSERT_EQ(std::memcmp(ref.screen, platform::screen(), 64000), 0) << a;
            for (int c = 0; c < 160; ++c) ASSERT_EQ(ref.top[c], render_state.column_top[c]) << a << " " << c;
        }
    }
}

}  // namespace
