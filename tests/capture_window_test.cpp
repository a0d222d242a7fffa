// How the window places the picture: 4:3, centred with black borders, through whole multiples.
#include <gtest/gtest.h>

#include "host/realtime.h"

namespace {

TEST(CaptureWindow, PictureStaysFourByThreeAndSharpAtAnySize) {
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

}  // namespace
