// Scene 4's frames: which bands are drawn or passed over, the bends, and the plain rules pixel for pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "closing/closing.h"
#include "closing/run_image.h"
#include "closing/tunnel.h"
#include "machine/machine.h"
#include "platform/pc.h"

namespace {

using namespace closing;
using namespace base;

// A machine for the Screen, the run image built once; every test starts the scene afresh.
class Tunnel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        reset_closing();
        build_run_image();
        image_copy.assign(run_image(), run_image() + run_image_size());
        starts = builder.band_start;
    }
    void SetUp() override {
        platform::bind(&m);
        // Another test may have lent the image's block out; put the build back.
        std::memcpy(run_image(), image_copy.data(), image_copy.size());
        builder.band_start = starts;
        reset_tunnel();
    }
    void TearDown() override { platform::bind(nullptr); }

    // One frame as the scene runs it, its ticks already there.
    bool frame() {
        erase_open_spans();
        return finish_frame();
    }
    // Puts the scene where it stands just before the frame of phase base n.
    void skip_to(std::uint16_t n) {
        while (tunnel.n < n) frame();
    }
    std::uint8_t* screen() { return m.vga.vram.data(); }

    machine::Machine m;
    static std::vector<std::uint8_t> image_copy;
    static std::array<std::uint32_t, BAND_COUNT + 1> starts;
};
std::vector<std::uint8_t> Tunnel::image_copy;
std::array<std::uint32_t, BAND_COUNT + 1> Tunnel::starts;

TEST_F(Tunnel, FirstFrameErasesNothingAndIsOdd) {
    std::memset(screen(), 0xEE, 64000);
    erase_open_spans();
    EXPECT_TRUE(std::all_of(screen(), screen() + 64000, [](std::uint8_t v) { return v == 0xEE; }));
    finish_frame();
    EXPECT_EQ(tunnel.frame_count, 1);
    // What the frame leaves open is the far end: still untouched, and the next erase clears it.
    int open_pixels = 0;
    for (int y = 0; y < TUNNEL_ROWS; ++y) {
        const OpenSpan s = tunnel.open_spans[static_cast<std::size_t>(y)];
        if (s.start == 0) continue;
        for (int x = s.start; x < s.end; ++x, ++open_pixels) ASSERT_EQ(screen()[y * 320 + x], 0xEE);
    }
    EXPECT_GT(open_pixels, 0);
    const int untouched = static_cast<int>(std::count(screen(), screen() + 64000, 0xEE));
    EXPECT_EQ(untouched, open_pixels);
    erase_open_spans();
    EXPECT_EQ(std::count(screen(), screen() + 64000, 0xEE), 0);
}

// Bands 2, 3 and 4 start 3, 6 and 7 rows above the screen: those rows are passed over like
// covered rows, and the band ends at row 200, its last rows never drawn.
TEST_F(Tunnel, TallBandsArePassedOverAboveRowZeroAndEndAtRow200) {
    frame();
    const FrameRecord& f = tunnel.last_frame;
    struct Case { int k, passed; };
    for (const Case c : {Case{2, 3}, Case{3, 6}, Case{4, 7}}) {
        EXPECT_EQ(f.rows_passed[static_cast<std::size_t>(c.k)], c.passed) << "band " << c.k;
        EXPECT_EQ(f.rows_drawn[static_cast<std::size_t>(c.k)], 200) << "band " << c.k;
    }
}

// Which band each frame of a cycle stopped before (32: none).
std::vector<int> endings(const std::vector<FrameRecord>& frames) {
    std::vector<int> e;
    for (const FrameRecord& f : frames) e.push_back(f.ended_at);
    return e;
}

TEST_F(Tunnel, EarlyStopsOnlyInTheFirstBendingCycle) {
    std::array<std::vector<FrameRecord>, 3> cycles;
    std::uint16_t cycle = 0;
    bool more = true;
    while (more) {
        cycle = tunnel.cycle;
        more = frame();
        cycles[cycle].push_back(tunnel.last_frame);
    }
    EXPECT_EQ(tunnel.frame_count, 1'404);
    for (int c = 0; c < 3; ++c) ASSERT_EQ(cycles[static_cast<std::size_t>(c)].size(), 468u) << "cycle " << c;

    for (const FrameRecord& f : cycles[0]) {
        EXPECT_EQ(f.ended_at, 32);
        for (int k = 0; k < BAND_COUNT; ++k) {
            EXPECT_EQ(f.bend_x[static_cast<std::size_t>(k)], 0);
            EXPECT_EQ(f.bend_y[static_cast<std::size_t>(k)], 0);
        }
    }
    const std::vector<int> e1 = endings(cycles[1]);
    EXPECT_EQ(std::count_if(e1.begin(), e1.end(), [](int e) { return e < 32; }), 316);
    EXPECT_EQ(*std::min_element(e1.begin(), e1.end()), 22);  // the earliest stop comes after band 21
    const std::vector<int> e2 = endings(cycles[2]);
    EXPECT_EQ(std::count(e2.begin(), e2.end(), 32), 468);

    // The two nearest bands never move, whatever the bend.
    for (int c = 1; c < 3; ++c)
        for (const FrameRecord& f : cycles[static_cast<std::size_t>(c)]) {
            EXPECT_EQ(f.bend_x[0], 0);
            EXPECT_EQ(f.bend_y[0], 0);
            EXPECT_EQ(f.bend_x[1], 0);
            EXPECT_EQ(f.bend_y[1], 0);
        }
}

TEST_F(Tunnel, BendsInTheFirstFramesOfTheBendingCycles) {
    struct Case { std::uint16_t n; int k, bend_x, bend_y, dy; };
    const Case cases[] = {
        {468, 2, -4, -4, -3}, {468, 16, 12, -90, -75},
        {936, 8, 40, 8, 6},   {936, 31, 50, -16, -13},
    };
    for (const Case& c : cases) {
        skip_to(c.n);
        ASSERT_EQ(tunnel.scroll_row, 0);
        ASSERT_EQ(tunnel.cycle, c.n / 468);
        // The frame itself, without the erase, so that a later case of the same n can see it too.
        const TunnelState before = tunnel;
        finish_frame();
        const FrameRecord& f = tunnel.last_frame;
        EXPECT_EQ(f.bend_x[static_cast<std::size_t>(c.k)], c.bend_x) << "n=" << c.n << " band " << c.k;
        EXPECT_EQ(f.bend_y[static_cast<std::size_t>(c.k)], c.bend_y) << "n=" << c.n << " band " << c.k;
        EXPECT_EQ((5 * f.bend_y[static_cast<std::size_t>(c.k)]) / 6, c.dy);
        tunnel = before;
    }
}

// The frame's drawing rules pixel by pixel, without the renderer's shortcuts, taking the bends
// from the frame the renderer drew (they are checked on their own above).
struct ReferenceFrame {
    std::array<OpenSpan, TUNNEL_ROWS> spans;
    int covered_top = 0, covered_bottom = 200;
};

std::uint8_t shade_of(int k, int frame_count, int y, int column, std::uint8_t t) {
    if (k >= 28) return static_cast<std::uint8_t>(t + 7);
    // k mod 4, then odd frame even row, odd frame odd row, even frame even row, even frame odd row;
    // each cell is (even column, odd column).
    static const int table[4][4][2] = {
        {{0, 0}, {0, 0}, {0, 0}, {0, 0}},
        {{0, 0}, {0, 1}, {1, 0}, {0, 0}},
        {{1, 0}, {0, 1}, {0, 1}, {1, 0}},
        {{1, 1}, {1, 0}, {0, 1}, {1, 1}},
    };
    const int cell = ((frame_count & 1) ? 0 : 2) + (y & 1);
    return static_cast<std::uint8_t>(t + k / 4 + table[k % 4][cell][column & 1]);
}

ReferenceFrame reference_frame(const TunnelState& st, const FrameRecord& bends, std::uint8_t* screen) {
    ReferenceFrame f;
    f.spans = st.open_spans;
    for (int k = 0; k < BAND_COUNT; ++k) {
        const int b = f.covered_bottom;
        const int bend_x = bends.bend_x[static_cast<std::size_t>(k)];
        const int dy = (5 * bends.bend_y[static_cast<std::size_t>(k)]) / 6;
        const std::uint8_t* q = run_image() + builder.band_start[static_cast<std::size_t>(k)];
        int y = static_cast<std::int16_t>(read_word(q)) + dy;
        q += 2;
        if (f.covered_top >= b) break;
        auto skip = [&] {
            q += 8;
            while (q[1] != 0xFF) q += 2;
            q += 2;
        };
        while (read_word(q) != 0x00FF && y < f.covered_top) skip(), ++y;
        while (read_word(q) != 0x00FF && y < b) {
            const int inner_left = read_word(q + 2), inner_right = read_word(q + 4);
            const OpenSpan span = f.spans[static_cast<std::size_t>(y)];
            int offset = y * 320 + read_word(q) + bend_x;
            for (q += 8; q[1] != 0xFF; q += 2) {
                for (int i = 0; i < q[1]; ++i, ++offset) {
                    const int column = offset - y * 320;
                    if (q[0] == 0xFF) continue;
                    if (k >= 2 && !(span.start != 0 && column >= span.start && column < span.end)) continue;
                    const std::uint8_t t = st.texture[(st.scroll_row + k) * 64 + q[0]];
                    screen[offset] = shade_of(k, st.frame_count + 1, y, offset, t);
                }
            }
            q += 2;
            OpenSpan& s = f.spans[static_cast<std::size_t>(y)];
            int hl = inner_left + bend_x;
            if (hl == 0) hl = -1;
            const int hr = inner_right + bend_x;
            if (k == 1) {
                s = inner_left == 0 ? OpenSpan{0, 0}
                                    : OpenSpan{static_cast<std::int16_t>(hl), static_cast<std::int16_t>(hr)};
            } else if (k >= 2 && inner_left == 0) {
                s = OpenSpan{0, 0};
                if (inner_right == 0) f.covered_top = std::max(f.covered_top, y + 1);
                else f.covered_bottom = std::min(f.covered_bottom, y);
            } else if (k >= 2 && s.start != 0) {
                const int start = std::max<int>(s.start, hl), end = std::min<int>(s.end, hr);
                s = start < end ? OpenSpan{static_cast<std::int16_t>(start), static_cast<std::int16_t>(end)}
                                : OpenSpan{0, 0};
            }
            ++y;
        }
    }
    return f;
}

// Frame after frame as the scene draws them, against the rules written out plainly.
TEST_F(Tunnel, FramesFollowThePlainRulesPixelForPixel) {
    reset_tunnel();
    std::memset(screen(), 0, 64000);
    for (const std::uint16_t n : {0, 1, 2, 3, 200, 468, 469, 480, 509, 600, 936, 937, 1100, 1403}) {
        skip_to(n);
        erase_open_spans();
        const TunnelState before = tunnel;
        std::vector<std::uint8_t> expected(screen(), screen() + 64000);
        finish_frame();
        const ReferenceFrame ref = reference_frame(before, tunnel.last_frame, expected.data());
        for (int i = 0; i < 64000; ++i)
            ASSERT_EQ(screen()[i], expected[static_cast<std::size_t>(i)]) << "n=" << n << " pixel " << i % 320 << "," << i / 320;
        for (int y = 0; y < TUNNEL_ROWS; ++y) {
            ASSERT_EQ(tunnel.open_spans[static_cast<std::size_t>(y)].start, ref.spans[static_cast<std::size_t>(y)].start) << "n=" << n << " row " << y;
            ASSERT_EQ(tunnel.open_spans[static_cast<std::size_t>(y)].end, ref.spans[static_cast<std::size_t>(y)].end) << "n=" << n << " row " << y;
        }
        EXPECT_EQ(tunnel.covered_top, ref.covered_top) << "n=" << n;
        EXPECT_EQ(tunnel.covered_bottom, ref.covered_bottom) << "n=" << n;
    }
}

// Frame 42 of cycle 1: the far end has swung so far up that bands 24 to 31 lie wholly above
// covered_top. They are passed over, the frame goes on to the last band, and they leave no mark:
// the same frame drawn with those bands emptied gives the same screen and the same open spans.
TEST_F(Tunnel, BandsWhollyAboveTheCoveredTopArePassedOver) {
    skip_to(509);
    ASSERT_EQ(tunnel.cycle, 1);
    erase_open_spans();
    const TunnelState before = tunnel;
    std::vector<std::uint8_t> screen_before(screen(), screen() + 64000);

    finish_frame();
    const FrameRecord full = tunnel.last_frame;
    EXPECT_EQ(full.ended_at, 32);
    for (int k = 24; k < BAND_COUNT; ++k) {
        EXPECT_EQ(full.rows_drawn[static_cast<std::size_t>(k)], 0) << "band " << k;
        EXPECT_GT(full.rows_passed[static_cast<std::size_t>(k)], 0) << "band " << k;
    }
    EXPECT_GT(full.rows_drawn[23], 0);
    const auto spans_full = tunnel.open_spans;
    const std::vector<std::uint8_t> screen_full(screen(), screen() + 64000);

    // The same frame with bands 24 to 31 reduced to records without rows.
    std::uint8_t* empty = run_image() + run_image_size();
    empty[0] = 0;
    empty[1] = 0;
    empty[2] = 0xFF;
    empty[3] = 0x00;
    for (int k = 24; k < BAND_COUNT; ++k) builder.band_start[static_cast<std::size_t>(k)] = run_image_size();
    tunnel = before;
    std::memcpy(screen(), screen_before.data(), 64000);
    finish_frame();
    EXPECT_EQ(tunnel.last_frame.ended_at, 32);
    for (int y = 0; y < TUNNEL_ROWS; ++y) {
        EXPECT_EQ(tunnel.open_spans[static_cast<std::size_t>(y)].start, spans_full[static_cast<std::size_t>(y)].start);
        EXPECT_EQ(tunnel.open_spans[static_cast<std::size_t>(y)].end, spans_full[static_cast<std::size_t>(y)].end);
    }
    EXPECT_TRUE(std::equal(screen_full.begin(), screen_full.end(), screen()));
}

// A made-up tunnel that shows the rule alone: band 2 closes rows 0 to 9 from the top; band 3 lies
// wholly above them and would, if drawn, lower covered_bottom to row 2 and end the frame; band 4
// straddles covered_top and is drawn from row 10.
TEST_F(Tunnel, PassingOverABandLeavesTheFrameGoing) {
    std::vector<std::uint8_t> rec;
    auto word = [&](int v) {
        rec.push_back(static_cast<std::uint8_t>(v & 0xFF));
        rec.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    };
    auto row = [&](int outer_left, int inner_left, int inner_right, int outer_right, std::uint8_t sector, int len) {
        word(outer_left), word(inner_left), word(inner_right), word(outer_right);
        rec.push_back(sector), rec.push_back(static_cast<std::uint8_t>(len));
        rec.push_back(0xFF), rec.push_back(0xFF);
    };
    std::array<std::uint32_t, BAND_COUNT + 1> start{};
    const std::uint32_t base = builder.band_start[2];  // bands 0 and 1 stay as built
    auto band = [&](int k) { start[static_cast<std::size_t>(k)] = base + static_cast<std::uint32_t>(rec.size()); };
    band(2);
    word(0);
    for (int y = 0; y < 10; ++y) row(10, 0, 0, 310, 3, 300);  // no hole, upper half
    word(0x00FF);
    band(3);
    word(2);
    for (int y = 2; y < 5; ++y) row(10, 0, 1, 310, 5, 300);  // no hole, lower half
    word(0x00FF);
    band(4);
    word(5);
    for (int y = 5; y < 13; ++y) {  // with a hole [140, 160)
        word(100), word(140), word(160), word(200);
        for (const int b : {7, 40, 0xFF, 20, 7, 40, 0xFF, 0xFF}) rec.push_back(static_cast<std::uint8_t>(b));
    }
    word(0x00FF);
    for (int k = 5; k < BAND_COUNT; ++k) {
        band(k);
        word(0);
        word(0x00FF);
    }
    for (int k = 0; k < 2; ++k) start[static_cast<std::size_t>(k)] = builder.band_start[static_cast<std::size_t>(k)];
    start[BAND_COUNT] = base + static_cast<std::uint32_t>(rec.size());
    std::memcpy(run_image() + base, rec.data(), rec.size());
    builder.band_start = start;

    frame();
    const FrameRecord& f = tunnel.last_frame;
    EXPECT_EQ(f.ended_at, 32);
    EXPECT_EQ(f.rows_drawn[2], 10);
    EXPECT_EQ(f.rows_passed[3], 3);
    EXPECT_EQ(f.rows_drawn[3], 0);
    EXPECT_EQ(f.rows_passed[4], 5);
    EXPECT_EQ(f.rows_drawn[4], 3);
    EXPECT_EQ(tunnel.covered_top, 10);
    EXPECT_EQ(tunnel.covered_bottom, 200);
}

// In the last frame of a cycle band k shows texture row 934 + k. A lent texture whose rows carry
// their number (mod 30) in the shade group tells which row each band used.
TEST_F(Tunnel, LastFrameOfACycleUsesTextureRows934To965) {
    std::vector<std::uint8_t> texture(64'000);
    for (int r = 0; r < 1000; ++r)
        for (int c = 0; c < 64; ++c) texture[static_cast<std::size_t>(r * 64 + c)] = static_cast<std::uint8_t>(8 * (r % 30));
    tunnel.texture = texture.data();
    while (tunnel.scroll_row != 934) frame();
    erase_open_spans();
    std::memset(screen(), 0xFF, 64000);
    finish_frame();
    EXPECT_EQ(tunnel.cycle, 1);
    EXPECT_EQ(tunnel.scroll_row, 0);

    // A point of each band's innermost circle that lies strictly inside the same point of the band
    // in front is in that band's hole, so drawn by this band alone: below, above or right of centre.
    struct Point { int column, row; };
    auto inner_point = [](int k, int which) {
        const int r = band_limit(k) + 1;
        const int s = which == 2 ? 32767 : 0, c = which == 0 ? 32767 : which == 1 ? -32767 : 0;
        return Point{((s * r) >> 16 >> 1) + 160, (((c * r) >> 16) * 5 / 6 >> 1) + 100};
    };
    for (int k = 2; k < BAND_COUNT; ++k) {
        bool sampled = false;
        for (int which = 0; which < 3 && !sampled; ++which) {
            const Point p = inner_point(k, which), front = inner_point(k - 1, which);
            const bool deeper = which == 0 ? p.row < front.row : which == 1 ? p.row > front.row : p.column < front.column;
            if (!deeper || p.row < 0 || p.row >= 200) continue;
            sampled = true;
            EXPECT_EQ(screen()[p.row * 320 + p.column] / 8, (934 + k) % 30) << "band " << k;
        }
        EXPECT_TRUE(sampled) << "band " << k;
    }
    // Band 0 in the screen's top left corner.
    EXPECT_EQ(screen()[0] / 8, 934 % 30);
}

}  // namespace
