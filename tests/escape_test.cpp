// Escape at any moment of the show: it ends once and cleanly, with the credits.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "host/headless.h"
#include "machine/machine.h"

namespace {

const std::string Credits = "Music, grafx, and code has all been made entirely by one person: QUILLOR\r\n";
constexpr double TITLE = 2.0;  // seconds the title is held before the show starts

// Escape at hundreds of moments over the whole show, seeded so that a failure reproduces; and at
// the moments where the show is busiest: the title, the white flash, the hand-overs.
class Escape : public ::testing::TestWithParam<int> {};
constexpr int SHARDS = 12;

TEST_P(Escape, AtAnyMomentEndsTheShowCleanlyOnce) {
    std::vector<double> moments = {0.5, 1.9, TITLE + 0.001, TITLE + 62.0, TITLE + 62.1, TITLE + 64.0, TITLE + 64.05,
                                   TITLE + 108.0, TITLE + 108.02, TITLE + 133.0, TITLE + 133.05, TITLE + 134.0};
    std::mt19937 rng(20261223);
    std::uniform_real_distribution<double> when(0.0, TITLE + 240.0);
    for (int i = 0; i < 300; ++i) moments.push_back(when(rng));

    for (std::size_t i = static_cast<std::size_t>(GetParam()); i < moments.size(); i += SHARDS) {
        const double at = moments[i];
        SCOPED_TRACE("Escape at " + std::to_string(at) + " s");
        int console_writes = 0;
        host::HeadlessOptions o;
        o.title_hold_seconds = TITLE;
        o.keys = {{host::seconds(at), 1}};
        if (at < TITLE) o.keys.push_back({host::seconds(TITLE + 1.0), 1});
        bool clear = false;
        o.prepare = [&](machine::Machine& m) {
            m.console = [&m, &clear, &console_writes](std::string_view text) {
                ++console_writes;
                EXPECT_EQ(text, std::string_view(Credits));
                clear = m.vga.mode == 0x03 &&
                        std::all_of(m.vga.vram.begin(), m.vga.vram.end(), [](std::uint8_t b) { return b == 0; });
            };
        };
        const host::HeadlessResult r = host::run_headless(o);
        ASSERT_TRUE(r.terminated);
        EXPECT_EQ(console_writes, 1);
        EXPECT_TRUE(clear);
        EXPECT_EQ(r.final_mode, 0x03);
        EXPECT_EQ(r.final_timer_period, 65536u);
        EXPECT_TRUE(r.vector8_is_original);
        EXPECT_TRUE(r.vector9_is_original);
        EXPECT_EQ(r.voices_running, 0);
        const double end = static_cast<double>(r.end_time) / machine::PIT_HZ;
        if (at >= TITLE + 0.001) {
            EXPECT_LT(end, at + 0.001);  // at once
        } else {
            EXPECT_GT(end, TITLE + 0.9);  // the title ignored it
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, Escape, ::testing::Range(0, SHARDS));

}  // namespace
