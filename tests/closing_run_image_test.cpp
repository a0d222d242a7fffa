// The tunnel's closing picture: its rings' bands and rows, and the run-coded image they make.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "base/storage.h"
#include "closing/closing.h"
#include "closing/run_image.h"

namespace {

using namespace closing;
using namespace base;

// One band's record, read back.
struct DecodedRow {
    // The four words that open a row, in stored order. The left edges and runs count canvas
    // columns, and each run is a value followed by its length.
    int outer_left, inner_left, inner_right, outer_right;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> runs;
};
struct DecodedBand {
    int first_row = 0;
    std::vector<DecodedRow> rows;
    std::uint32_t bytes = 0;
};

// A record is one word for the first row, then the rows, then the word 0x00FF. A row is four
// words, then pairs of value and length, then a pair whose second byte is 0xFF. Band 0 has one row
// in 1194 bytes: 2 + 8 + 2 + 2 bytes of framing leave 1180, which is 590 runs.
DecodedBand decode(int k) {
    const std::uint8_t* begin = run_image() + builder.band_start[static_cast<std::size_t>(k)];
    const std::uint8_t* q = begin;
    DecodedBand band;
    // The word is signed: a band starting above the screen at row -3 is stored as 0xFFFD and would
    // otherwise read as 65533.
    band.first_row = static_cast<std::int16_t>(read_word(q));
    q += 2;
    // The end word sits where a row's outer_left would be, so a row starting at column 255 could
    // not be told from the end of the band.
    while (read_word(q) != 0x00FF) {
        DecodedRow row{read_word(q), read_word(q + 2), read_word(q + 4), read_word(q + 6), {}};
        for (q += 8; q[1] != 0xFF; q += 2) row.runs.emplace_back(q[0], q[1]);
        q += 2;
        band.rows.push_back(row);
    }
    // q still stands on the end word here, and the 2 counts it in, so the size can be compared
    // with the distance to the next band's start.
    band.bytes = static_cast<std::uint32_t>(q + 2 - begin);
    return band;
}

class RunImage : public ::testing::Test {
protected:
    // Runs once before the first test of this suite. The image and builder are globals shared by
    // its tests, which therefore must not alter the records.
    static void SetUpTestSuite() {
        reset_closing();
        build_run_image();
    }
};

TEST_F(RunImage, BandSizesAndRowsFitTheSceneBlock) {
    EXPECT_EQ(run_image_size(), 93'154u);
    EXPECT_LE(run_image_size(), RUN_IMAGE_CAPACITY);
    EXPECT_EQ(run_image(), base::scene_blocks.morph_frames);  // the block scene 3 is done with

    const DecodedBand b0 = decode(0), b1 = decode(1), b31 = decode(31);
    EXPECT_EQ(b0.bytes, 1'194u);
    ASSERT_EQ(b0.rows.size(), 1u);
    EXPECT_EQ(b0.first_row, 0);
    EXPECT_EQ(b0.rows[0].outer_left, 0);
    EXPECT_EQ(b0.rows[0].inner_left, 0);
    EXPECT_EQ(b0.rows[0].inner_right, 0);
    EXPECT_EQ(b0.rows[0].outer_right, 0);

    EXPECT_EQ(b1.bytes, 3'906u);
    ASSERT_EQ(b1.rows.size(), 200u);
    EXPECT_EQ(b1.rows[0].outer_left, 34);
    EXPECT_EQ(b1.rows[0].inner_left, 66);
    EXPECT_EQ(b1.rows[0].inner_right, 254);
    EXPECT_EQ(b1.rows[0].outer_right, 286);

    // 70 rows from row 65 end at row 134, the same row the plotting cases below expect for this
    // band's lowest point.
    EXPECT_EQ(b31.bytes, 1'652u);
    EXPECT_EQ(b31.rows.size(), 70u);
    EXPECT_EQ(b31.first_row, 65);

    // Records lie end to end, and band_start has one entry past the last band, so the last size is
    // checked the same way.
    for (int k = 0; k < BAND_COUNT; ++k) {
        EXPECT_EQ(builder.band_start[static_cast<std::size_t>(k) + 1] - builder.band_start[static_cast<std::size_t>(k)],
                  decode(k).bytes)
            << "band " << k;
        const int first = decode(k).first_row;
        if (k == 2) EXPECT_EQ(first, -3);
        else if (k == 3) EXPECT_EQ(first, -6);
        else if (k == 4) EXPECT_EQ(first, -7);
        else EXPECT_TRUE(first >= 0 && first <= 65) << "band " << k << " starts at " << first;
    }
}

// The limit is exclusive: band 0 has radii 800 down to 692, which is 800 - 691 = 109 circles.
// Neighbouring bands may overlap, as band 2 begins at 629 while band 1 goes down to 610.
TEST(BandGeometry, RadiiScalesAndCircles) {
    struct Case { int k, outer, limit; };
    for (const Case c : {Case{0, 800, 691}, Case{1, 691, 609}, Case{2, 629, 544}, Case{3, 563, 492},
                         Case{4, 523, 449}, Case{5, 473, 412}, Case{10, 355, 294}, Case{15, 295, 228},
                         Case{20, 250, 186}, Case{25, 201, 158}, Case{31, 165, 133}}) {
        EXPECT_EQ(band_outer_radius(c.k), c.outer) << "band " << c.k;
        EXPECT_EQ(band_limit(c.k), c.limit) << "band " << c.k;
    }
    int circles = 0;
    for (int k = 0; k < BAND_COUNT; ++k) circles += band_outer_radius(k) - band_limit(k);
    EXPECT_EQ(circles, 1'930);

    // This suite does not use the fixture, so it must build the image itself before reading the
    // scales.
    reset_closing();
    build_run_image();
    EXPECT_EQ(builder.band_scale[0], 0);
    EXPECT_EQ(builder.band_scale[1], 31'207);
    EXPECT_EQ(builder.band_scale[31], 6'826);
}

// Each band, drawn again point by point, is exactly what its record lays out, and the header words
// mark the arcs' edges.
TEST_F(RunImage, RecordsReproduceTheBands) {
    std::vector<std::uint8_t> decoded(CANVAS_WIDTH * CANVAS_ROWS);
    for (int k = 0; k < BAND_COUNT; ++k) {
        const CanvasShape shape = canvas_shape(k);
        builder.canvas.fill(EMPTY);
        // Steps of 64 give 1024 points per circle. The counter is wider than the 16-bit angle
        // because a 16-bit one would wrap to 0 and never reach 65536.
        for (int r = band_outer_radius(k); r > band_limit(k); --r)
            for (std::uint32_t a = 0; a < 65536; a += 64) plot_point(k, r, static_cast<std::uint16_t>(a));

        std::fill(decoded.begin(), decoded.end(), EMPTY);
        const DecodedBand band = decode(k);
        // Stored rows count from the top of the screen, canvas rows from the top of the canvas.
        // With a centre of 107, a first row of -7 becomes canvas row 0.
        int row = band.first_row + (shape.centre - 100);
        for (const DecodedRow& r : band.rows) {
            ASSERT_LT(r.outer_left, 512);
            ASSERT_LT(r.inner_left, 512);
            ASSERT_LT(r.inner_right, 512);
            ASSERT_LT(r.outer_right, 512);
            // Runs follow one another without gaps from outer_left, so the blank space between the
            // two arcs is itself coded as runs of EMPTY.
            int at = row * CANVAS_WIDTH + r.outer_left;
            for (const auto& [v, len] : r.runs) {
                ASSERT_TRUE(v == EMPTY || v < 64);
                ASSERT_GE(len, 1);
                ASSERT_LE(len, MAX_RUN);
                for (int i = 0; i < len; ++i) decoded[static_cast<std::size_t>(at++)] = v;
            }
            // A row stops at its last coloured pixel; the blanks to its right are not stored and
            // stay EMPTY from the fill above.
            ASSERT_NE(r.runs.back().first, EMPTY) << "band " << k;
            if (k >= 2) {
                // No row of the inner bands reaches the canvas edges: each ends where its right arc does.
                const int end = at - row * CANVAS_WIDTH;
                EXPECT_GT(r.outer_left, 0);
                EXPECT_EQ(r.outer_right, end) << "band " << k << " row " << row;
                EXPECT_LT(end, CANVAS_WIDTH);
            }
            // The gap includes inner_left and excludes inner_right. In band 1's first row, 66 to
            // 253 are blank, leaving arcs of 32 pixels on each side: 34 to 65 and 254 to 285.
            if (k >= 1 && r.inner_left != 0) {
                const std::uint8_t* line = builder.canvas.data() + row * CANVAS_WIDTH;
                EXPECT_NE(line[r.inner_left - 1], EMPTY);
                EXPECT_EQ(line[r.inner_left], EMPTY);
                EXPECT_EQ(line[r.inner_right - 1], EMPTY);
                EXPECT_NE(line[r.inner_right], EMPTY);
            } else if (k >= 1) {
                // With no gap, inner_left is 0 and inner_right only tells the halves apart: 0
                // above canvas row 100, 1 from there down.
                EXPECT_EQ(r.inner_right, row >= 100 ? 1 : 0);
            }
            ++row;
        }
        for (int i = 0; i < shape.rows * CANVAS_WIDTH; ++i)
            ASSERT_EQ(decoded[static_cast<std::size_t>(i)], builder.canvas[static_cast<std::size_t>(i)])
                << "band " << k << " pixel " << i % CANVAS_WIDTH << "," << i / CANVAS_WIDTH;
    }
    builder.canvas.fill(EMPTY);
}

// Angles divide the circle into 65536, with 0 pointing down, 0x4000 right, 0x8000 up and 0xC000
// left. The expected sector is the angle divided by 1024, so 0x4000 gives 16.
struct PlotCase {
    int k;
    int r;
    std::uint16_t a;
    int column, row;  // -1: dropped
    int sector;
};

TEST(PlotPoint, EdgesOfTheCanvas) {
    const PlotCase cases[] = {
        {0, 640, 0xC000, 0, 100, 48},     // x = -320 is plotted at column 0
        {0, 640, 0x4000, 319, 100, 16},   // x = 319
        {0, 641, 0x4000, -1, -1, 0},      // x = 320 is dropped
        {0, 641, 0xC000, -1, -1, 0},      // x = -321
        {31, 165, 0x0000, 160, 134, 0},   // band 31: downward, sector 0
        {31, 165, 0x4000, 201, 100, 16},  // rightmost
        {31, 165, 0xC000, 118, 100, 48},  // leftmost, one column farther out
        {1, 480, 0x8000, 160, 0, 32},     // y = -240: the top row
        {1, 481, 0x8000, -1, -1, 0},      // y = -241
        {1, 480, 0x0000, 160, 199, 0},    // y = 239: the bottom row
        {1, 481, 0x0000, -1, -1, 0},      // y = 240
        {4, 514, 0x8000, 160, 0, 32},     // band 4 reaches 7 rows above the screen: y = -257 still fits
        {4, 516, 0x8000, -1, -1, 0},      // y = -258 is beyond its canvas
    };
    for (const PlotCase& c : cases) {
        // Emptying the canvas for each case means that a non-empty cell found below was written by
        // this case's point; found stays -1 when the point was dropped.
        builder.canvas.fill(EMPTY);
        plot_point(c.k, c.r, c.a);
        int found = -1;
        for (int i = 0; i < CANVAS_WIDTH * CANVAS_ROWS; ++i)
            if (builder.canvas[static_cast<std::size_t>(i)] != EMPTY) found = i;
        if (c.column < 0) {
            EXPECT_EQ(found, -1) << "r=" << c.r << " a=" << c.a;
        } else {
            ASSERT_NE(found, -1) << "r=" << c.r << " a=" << c.a;
            EXPECT_EQ(found % CANVAS_WIDTH, c.column) << "r=" << c.r << " a=" << c.a;
            EXPECT_EQ(found / CANVAS_WIDTH, c.row) << "r=" << c.r << " a=" << c.a;
            EXPECT_EQ(builder.canvas[static_cast<std::size_t>(found)], c.sector);
        }
    }
    // The canvas is shared through builder, so it is handed back empty.
    builder.canvas.fill(EMPTY);
}

}  // namespace
