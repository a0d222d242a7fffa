// The window's geometry and icon: where the picture goes in the window, what size of window the
// screen has room for, and the icon drawn from the title picture.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "assets/title_picture.h"
#include "host/window/geometry.h"
#include "machine/vga.h"

namespace {

TEST(WindowPlan, PictureStaysFourByThreeAndSharpAtAnySize) {
    struct Case {
        int w, h;
        host::PresentPlan want;
    };
    const Case cases[] = {
        {960, 720, {0, 0, 960, 720, 960, 600}},        // the default window: 3x, then 1.2x down
        {1600, 1200, {0, 0, 1600, 1200, 1600, 1200}},  // exact: 5x across, 6x down, nothing smoothed
        {1920, 1080, {240, 0, 1440, 1080, 1280, 1000}},  // wide screen: borders left and right
        {1280, 1024, {0, 32, 1280, 960, 1280, 800}},   // tall: borders above and below
        {3840, 2160, {480, 0, 2880, 2160, 2880, 2000}},
        {641, 481, {0, 0, 641, 480, 640, 400}},        // odd sizes round down, stay centred
        {200, 150, {0, 0, 200, 150, 320, 200}},        // smaller than the Screen: one step down
    };
    for (const Case& c : cases) {
        const host::PresentPlan p = host::plan_presentation(c.w, c.h);
        EXPECT_EQ(p.x, c.want.x) << c.w << "x" << c.h;
        EXPECT_EQ(p.y, c.want.y) << c.w << "x" << c.h;
        EXPECT_EQ(p.width, c.want.width) << c.w << "x" << c.h;
        EXPECT_EQ(p.height, c.want.height) << c.w << "x" << c.h;
        EXPECT_EQ(p.step_width, c.want.step_width) << c.w << "x" << c.h;
        EXPECT_EQ(p.step_height, c.want.step_height) << c.w << "x" << c.h;
        EXPECT_LE(p.x + p.width, c.w);
        EXPECT_LE(p.y + p.height, c.h);
    }
}

TEST(WindowFit, AWindowThatDoesNotFitTheScreenShrinksToTheLargestScaleThatDoes) {
    struct Case {
        const char* what;
        int wanted;
        host::Rect usable;
        int scale;          // 0: not even scale 1
        int width, height;
    };
    const Case cases[] = {
        {"the default on a 1080p screen", 3, {0, 0, 1920, 1080}, 3, 960, 720},
        {"--scale 5 on a 1080p screen", 5, {0, 0, 1920, 1080}, 4, 1280, 960},
        {"--scale 4 on a 1080p screen with a tall panel", 4, {0, 0, 1920, 1000}, 3, 960, 720},
        {"--scale 5 on a 1600x1200 screen: decorations do not fit", 5, {0, 0, 1600, 1200}, 4, 1280, 960},
        {"--scale 16 on a 4K screen", 16, {0, 0, 3840, 2160}, 8, 2560, 1920},
        {"the default on a 1024x768 screen with a panel", 3, {0, 28, 1024, 740}, 2, 640, 480},
        {"a tiny screen", 1, {0, 0, 300, 260}, 0, 282, 211},
    };
    for (const Case& c : cases) {
        const host::WindowFit f = host::fit_window(c.wanted, c.usable);
        EXPECT_EQ(f.scale, c.scale) << c.what;
        EXPECT_EQ(f.window.w, c.width) << c.what;
        EXPECT_EQ(f.window.h, c.height) << c.what;
        EXPECT_EQ(f.shrunk, c.scale != c.wanted) << c.what;
        // The title bar and the edges are on the screen too.
        EXPECT_GE(f.window.y - host::DECORATION_TOP, c.usable.y) << c.what;
        EXPECT_GE(f.window.x - host::DECORATION_EDGE, c.usable.x) << c.what;
        EXPECT_LE(f.window.x + f.window.w + host::DECORATION_EDGE, c.usable.x + c.usable.w) << c.what;
        EXPECT_LE(f.window.y + f.window.h + host::DECORATION_EDGE, c.usable.y + c.usable.h) << c.what;
    }
}

TEST(WindowFit, TheWindowIsCentredInTheUsableArea) {
    // A panel on the left and one at the top.
    const host::WindowFit f = host::fit_window(3, {64, 32, 1856, 1048});
    const int left = f.window.x - host::DECORATION_EDGE - 64;
    const int right = 64 + 1856 - (f.window.x + f.window.w + host::DECORATION_EDGE);
    const int top = f.window.y - host::DECORATION_TOP - 32;
    const int bottom = 32 + 1048 - (f.window.y + f.window.h + host::DECORATION_EDGE);
    EXPECT_LE(std::abs(left - right), 1);
    EXPECT_LE(std::abs(top - bottom), 1);
}

TEST(WindowIcon, TheTitlesTwoWordsStackedOnATransparentSquare) {
    const int width = 200, height = static_cast<int>(assets::title_picture.size()) / width;
    const auto& palette = machine::Vga::default_palette();
    const host::Icon icon = host::make_icon(assets::title_picture.data(), width, height, palette);
    ASSERT_GT(icon.size, 32);
    ASSERT_EQ(icon.argb.size(), static_cast<std::size_t>(icon.size * icon.size));
    // Its colours are the title's own, as the show's palette shows them; the rest is clear.
    std::set<std::uint32_t> title_colours;
    for (std::uint8_t i : assets::title_picture) {
        if (!i) continue;
        auto c = [&](int k) { return static_cast<std::uint32_t>((palette[3 * i + k] * 255 + 31) / 63); };
        title_colours.insert(0xFF000000u | (c(0) << 16) | (c(1) << 8) | c(2));
    }
    std::size_t lit = 0, top = 0;
    for (int y = 0; y < icon.size; ++y)
        for (int x = 0; x < icon.size; ++x) {
            const std::uint32_t p = icon.argb[static_cast<std::size_t>(y * icon.size + x)];
            if (p == 0) continue;
            EXPECT_TRUE(title_colours.count(p)) << std::hex << p;
            ++lit;
            top += y < icon.size / 2;
        }
    std::size_t title_lit = 0;
    for (std::uint8_t i : assets::title_picture) title_lit += i != 0;
    // Both words, one in each half; the underline is left out.
    EXPECT_GT(lit, title_lit * 8 / 10);
    EXPECT_LT(lit, title_lit);
    EXPECT_GT(top, lit / 3);
    EXPECT_LT(top, lit * 2 / 3);
    EXPECT_EQ(icon.argb.front(), 0u);
    EXPECT_EQ(icon.argb.back(), 0u);
}

}  // namespace
