// The span erase: each row clears what the previous frame covered and the new one does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <random>
#include <vector>

#include "machine/machine.h"
#include "platform/pc.h"
#include "render3d/erase.h"

namespace {

using namespace render3d;

// Nonzero, so a zero byte can only come from the erase.
constexpr std::uint8_t DRAWN = 0x55;

// A Screen full of pixels, the pages empty with page 0 to draw into.
struct Erase : ::testing::Test {
    machine::Machine m;
    void SetUp() override {
        // `span_erase` lives outside the fixture, so it is reset here or runs from an earlier test
        // would carry over.
        platform::bind(&m);
        reset_span_erase();
        m.vga.vram.fill(DRAWN);
    }
    // The machine dies with the fixture, so the binding must not outlive it.
    void TearDown() override { platform::bind(nullptr); }

    // Looks up `draw_page` on every call: after an erase the same call names the other page.
    ExtentPage& current() { return span_erase.pages[span_erase.draw_page]; }
    ExtentPage& previous() { return span_erase.pages[span_erase.draw_page ^ 1]; }
    // The cleared offsets of a row, as a string of '0' (cleared) and '.' over columns 0..59.
    std::string row(int r) const {
        std::string s;
        for (int x = 0; x < 60; ++x) s += m.vga.vram[r * 320 + x] == 0 ? '0' : '.';
        return s;
    }
    // Counts over the whole of video memory, so it also catches stray writes that `row()` cannot
    // see in other rows or past column 59.
    int cleared() const {
        int n = 0;
        for (std::uint8_t b : m.vga.vram) n += b == 0;
        return n;
    }
};

// `end` is exclusive: run(7, 10, 30) gives offsets 2250 to 2270. The largest, row 199 with end
// 320, is 64000 and still fits 16 bits.
ExtentEntry run(int row, int first, int end) {
    return {static_cast<std::uint16_t>(row * 320 + first), static_cast<std::uint16_t>(row * 320 + end)};
}
constexpr ExtentEntry NONE{};

// Column ranges as '0' runs over columns 0..59.
std::string zeros(std::initializer_list<std::pair<int, int>> runs) {
    std::string s(60, '.');
    for (auto [a, b] : runs)
        for (int x = a; x < b; ++x) s[x] = '0';
    return s;
}

TEST_F(Erase, RowsClearThePreviousCoverageLessTheCurrent) {
    struct Case {
        const char* name;
        ExtentEntry prev_first, prev_second, cur_first, cur_second;
        std::string expect;
    };
    const int r = 7;
    // In "touching ranges", 10..20 and 20..40 join into 10..40, and the new 18..22 cuts across the
    // seam, leaving 10..18 and 22..40.
    const Case cases[] = {
        {"empty in both pages", NONE, NONE, NONE, NONE, zeros({})},
        {"nothing new drawn", run(r, 10, 30), NONE, NONE, NONE, zeros({{10, 30}})},
        {"a hole in the middle", run(r, 10, 30), NONE, run(r, 15, 20), NONE, zeros({{10, 15}, {20, 30}})},
        {"wholly inside the new coverage", run(r, 10, 30), NONE, run(r, 5, 40), NONE, zeros({})},
        {"inside the new second layer", run(r, 10, 30), NONE, NONE, run(r, 10, 30), zeros({})},
        {"overlapping ranges", run(r, 10, 30), run(r, 20, 40), NONE, NONE, zeros({{10, 40}})},
        {"touching ranges", run(r, 10, 20), run(r, 20, 40), run(r, 18, 22), NONE, zeros({{10, 18}, {22, 40}})},
        {"apart, second lower", run(r, 30, 40), run(r, 5, 10), NONE, NONE, zeros({{5, 10}, {30, 40}})},
        {"one inside the other", run(r, 5, 50), run(r, 20, 30), NONE, NONE, zeros({{5, 50}})},
        {"only the second layer", NONE, run(r, 10, 30), run(r, 12, 14), NONE, zeros({{10, 12}, {14, 30}})},
        {"new layers on both sides", run(r, 0, 60), NONE, run(r, 20, 30), run(r, 10, 40),
         zeros({{0, 10}, {40, 60}})},
        {"new layers apart", run(r, 0, 60), NONE, run(r, 40, 45), run(r, 10, 20),
         zeros({{0, 10}, {20, 40}, {45, 60}})},
        {"new layers overlapping", run(r, 0, 60), NONE, run(r, 15, 30), run(r, 10, 20), zeros({{0, 10}, {30, 60}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_span_erase();
        // Zeros left by the case before would otherwise be counted in this one.
        m.vga.vram.fill(DRAWN);
        previous().first_layer[r] = c.prev_first;
        previous().second_layer[r] = c.prev_second;
        current().first_layer[r] = c.cur_first;
        current().second_layer[r] = c.cur_second;
        erase_previous_frame();
        EXPECT_EQ(row(r), c.expect);
        // `last` itself is outside the range and nothing beyond the row's runs is written.
        EXPECT_EQ(cleared(), static_cast<int>(std::count(c.expect.begin(), c.expect.end(), '0')));
    }
}

TEST_F(Erase, FlipsThePageAndEmptiesTheOneItNowNames) {
    EXPECT_EQ(span_erase.draw_page, 0);
    // The first frame: nothing to clear.
    current().first_layer[3] = run(3, 10, 20);
    current().second_layer[150] = run(150, 100, 120);
    // The runs just added are in the current page; the previous one is still empty, so no pixel
    // may change.
    erase_previous_frame();
    EXPECT_EQ(cleared(), 0);
    EXPECT_EQ(span_erase.draw_page, 1);
    for (int row = 0; row < 200; ++row) {
        EXPECT_TRUE(current().first_layer[row].empty());
        EXPECT_EQ(current().first_layer[row].last, 0);
        EXPECT_TRUE(current().second_layer[row].empty());
    }
    // The second frame draws nothing new: what the first covered is cleared, and page 0 is
    // empty again to draw the third frame into.
    erase_previous_frame();
    EXPECT_EQ(span_erase.draw_page, 0);
    // The widths of the two runs, 10..20 in row 3 and 100..120 in row 150.
    EXPECT_EQ(cleared(), 10 + 20);
    for (int row = 0; row < 200; ++row) {
        EXPECT_TRUE(current().first_layer[row].empty());
        EXPECT_TRUE(current().second_layer[row].empty());
    }
}

// Against a plain per-pixel model: previous union minus current union, over every row.
TEST_F(Erase, MatchesTheSetDifferenceOnRandomPages) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> col(0, 320), coin(0, 3);
    auto random_entry = [&](int row) {
        if (coin(rng) == 0) return NONE;
        int a = col(rng), b = col(rng);
        if (a > b) std::swap(a, b);
        // Equal ends would make a run of no width. Since `col` includes 320, a run can reach the
        // row's last pixel.
        if (a == b) return NONE;
        return run(row, a, b);
    };
    for (int round = 0; round < 20; ++round) {
        m.vga.vram.fill(DRAWN);
        // Covers all 65536 bytes, so those past the 200 rows, from offset 64000 on, are expected
        // to stay drawn.
        std::vector<bool> expect(65536, false);
        for (int row = 0; row < 200; ++row) {
            const ExtentEntry e[4] = {random_entry(row), random_entry(row), random_entry(row), random_entry(row)};
            // Both pages are overwritten in every row, so nothing from the round before affects
            // the result, while the flip makes the two pages swap roles each round.
            previous().first_layer[row] = e[0];
            previous().second_layer[row] = e[1];
            current().first_layer[row] = e[2];
            current().second_layer[row] = e[3];
            auto in = [](const ExtentEntry& x, int o) { return !x.empty() && o >= x.first && o < x.last; };
            for (int o = row * 320; o < row * 320 + 320; ++o)
                expect[o] = (in(e[0], o) || in(e[1], o)) && !(in(e[2], o) || in(e[3], o));
        }
        erase_previous_frame();
        for (int o = 0; o < 65536; ++o) ASSERT_EQ(m.vga.vram[o] == 0, expect[o]) << "round " << round << " offset " << o;
        // Draw the next frame into the page just emptied.
        for (int row = 0; row < 200; ++row) ASSERT_TRUE(current().first_layer[row].empty());
    }
}

}  // namespace
