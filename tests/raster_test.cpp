// The triangle rasterizers: coverage, spans, shades, texture walks and the clipped layer.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "base/fixed.h"
#include "machine/machine.h"
#include "platform/pc.h"
#include "render3d/object.h"
#include "render3d/raster.h"

namespace {

using namespace render3d;
using namespace base;

constexpr std::uint8_t UNTOUCHED = 0xEE;

// A machine whose whole VRAM holds a marker byte, the tables built, empty extent tables.
struct Raster : ::testing::Test {
    machine::Machine m;
    ScanlineExtents record{};
    ScanlineExtents clip{};

    void SetUp() override {
        platform::bind(&m);
        build_tables();
        m.vga.vram.fill(UNTOUCHED);
    }
    void TearDown() override { platform::bind(nullptr); }

    std::uint8_t at(int column, int row) const { return m.vga.vram[row * 320 + column]; }

    // The columns written on a row, as [first, last] of a single run; (-1, -1) when none, and
    // (-2, -2) when the written pixels do not form one run.
    std::pair<int, int> run(int row) const {
        int first = -1, last = -1;
        for (int x = 0; x < 320; ++x) {
            if (at(x, row) == UNTOUCHED) continue;
            if (first < 0) first = x;
            else if (last != x - 1) return {-2, -2};
            last = x;
        }
        return {first, last};
    }
    int written() const {
        int n = 0;
        for (std::uint8_t b : m.vga.vram) n += b != UNTOUCHED;
        return n;
    }
    void gouraud(GouraudTriangle t, bool clip_enabled = false) { fill_gouraud_triangle(t, record, clip, clip_enabled); }
};

GouraudTriangle flat(int x0, int y0, int x1, int y1, int x2, int y2, std::uint8_t s0 = 0, std::uint8_t s1 = 0,
                     std::uint8_t s2 = 0) {
    auto w = [](int v) { return static_cast<std::int16_t>(v); };
    return {{{w(x0), w(y0), s0}, {w(x1), w(y1), s1}, {w(x2), w(y2), s2}}};
}

struct RowRun {
    int row, first, last;  // columns first..last written; -1, -1 for none
};

struct Coverage {
    const char* name;
    GouraudTriangle corners;
    int top, end;  // rows top..end-1 are drawn, no others
    std::vector<RowRun> rows;
};

TEST_F(Raster, TrianglesCoverTheirRows) {
    const Coverage cases[] = {
        {"flat top", flat(10, 10, 20, 10, 15, 20), 10, 20,
         {{10, 10, 19}, {11, 10, 18}, {12, 11, 18}, {19, 14, 14}, {20, -1, -1}}},
        {"flat bottom", flat(15, 10, 20, 20, 10, 20), 10, 20,
         {{10, 14, 14}, {11, 14, 14}, {12, 14, 15}, {19, 10, 18}, {20, -1, -1}}},
        {"middle corner on the left", flat(15, 10, 30, 20, 10, 14, 0, 100, 50), 10, 20,
         {{10, 14, 14}, {14, 10, 20}, {19, 26, 27}}},
        {"listed from another corner", flat(30, 20, 10, 14, 15, 10), 10, 20, {{14, 10, 20}, {19, 26, 27}}},
        {"two rows high draws its top two", flat(15, 10, 20, 12, 10, 12), 10, 12, {{10, 14, 14}, {11, 12, 16}}},
        {"top corner clamped to column 0", flat(-50, 10, 20, 30, 0, 30), 11, 30, {{10, -1, -1}}},
        {"top corner at column 319", flat(319, 10, 319, 30, 300, 30), 11, 30, {{10, -1, -1}}},
        {"flat top at column 0", flat(0, 10, 20, 10, 10, 20), 10, 20, {{10, 0, 19}}},
        {"rows below the Screen clamped to 199", flat(100, 190, 120, 250, 80, 250), 190, 199,
         {{190, 99, 99}, {198, 82, 116}, {199, -1, -1}}},
    };
    for (const Coverage& c : cases) {
        SCOPED_TRACE(c.name);
        m.vga.vram.fill(UNTOUCHED);
        record.fill({});
        gouraud(c.corners);
        for (const RowRun& r : c.rows) {
            EXPECT_EQ(run(r.row), std::make_pair(r.first, r.last)) << "row " << r.row;
        }
        for (int row = 0; row < 200; ++row) {
            const bool drawn = row >= c.top && row < c.end;
            EXPECT_EQ(run(row).first >= 0, drawn) << "row " << row;
            // What a row records is exactly the run it shows.
            const auto [first, last] = run(row);
            if (first >= 0) {
                EXPECT_EQ(record[row].first, row * 320 + first) << "row " << row;
                EXPECT_EQ(record[row].last, row * 320 + last + 1) << "row " << row;
            } else {
                EXPECT_TRUE(record[row].empty()) << "row " << row;
                EXPECT_EQ(record[row].last, 0) << "row " << row;
            }
        }
    }
}

// Small meshes of triangles that share their edges and corners, as the object's faces do: which
// pixels inside them no triangle draws. Along a shared edge the two walks agree, so gaps open
// only on the rows of corners.
struct Pinholes {
    const char* name;
    std::vector<std::array<std::array<int, 2>, 3>> triangles;  // clockwise
    int left, top, right, bottom;                            // the pixels looked at
    std::vector<std::array<int, 2>> undrawn;                   // columns and rows left open
};

std::vector<std::array<std::array<int, 2>, 3>> fan(std::array<int, 2> centre, std::vector<std::array<int, 2>> ring) {
    std::vector<std::array<std::array<int, 2>, 3>> t;
    for (std::size_t i = 0; i < ring.size(); ++i) t.push_back({centre, ring[i], ring[(i + 1) % ring.size()]});
    return t;
}

TEST_F(Raster, MeshesLeavePinholesOnlyOnTheRowsOfCorners) {
    const Pinholes cases[] = {
        {"a square split by its diagonal", {{{{10, 10}, {30, 10}, {30, 25}}}, {{{10, 10}, {30, 25}, {10, 25}}}}, 10, 10, 29, 24, {}},
        // The edge from the upper left arrives a column short on the corner's row, and only a
        // triangle hanging from the corner would draw the pixel left of it.
        {"a corner with one neighbour below it",
         fan({20, 20}, {{12, 14}, {20, 10}, {28, 14}, {30, 19}, {22, 28}, {9, 17}}), 16, 15, 24, 22, {{19, 20}}},
        {"the same corner with a second neighbour below it",
         fan({20, 20}, {{12, 14}, {20, 10}, {28, 14}, {30, 19}, {22, 28}, {14, 27}, {9, 17}}), 16, 15, 24, 22, {}},
        // A flat top one row high draws nothing, and the triangle above ends on that row.
        {"a flat top one row high",
         {{{{20, 8}, {30, 20}, {10, 20}}}, {{{10, 20}, {30, 20}, {20, 21}}}, {{{10, 20}, {20, 21}, {20, 34}}},
          {{{20, 21}, {30, 20}, {20, 34}}}},
         12, 18, 27, 22,
         {{12, 20}, {13, 20}, {14, 20}, {15, 20}, {16, 20}, {17, 20}, {18, 20}, {19, 20}, {20, 20}, {21, 20},
          {22, 20}, {23, 20}, {24, 20}, {25, 20}, {26, 20}, {27, 20}}},
    };
    for (const Pinholes& c : cases) {
        SCOPED_TRACE(c.name);
        m.vga.vram.fill(UNTOUCHED);
        for (const auto& t : c.triangles) {
            record.fill({});
            gouraud(flat(t[0][0], t[0][1], t[1][0], t[1][1], t[2][0], t[2][1], 1, 1, 1));
        }
        std::vector<std::array<int, 2>> undrawn;
        for (int y = c.top; y <= c.bottom; ++y)
            for (int x = c.left; x <= c.right; ++x)
                if (at(x, y) == UNTOUCHED) undrawn.push_back({x, y});
        EXPECT_EQ(undrawn, c.undrawn);
    }
}

TEST_F(Raster, FlatTopRecordsItsFirstRow) {
    gouraud(flat(10, 10, 20, 10, 15, 20));
    EXPECT_EQ(record[10].first, 3210);
    EXPECT_EQ(record[10].last, 3220);
}

TEST_F(Raster, ShadesRunAlongTheMiddleRow) {
    gouraud(flat(15, 10, 30, 20, 10, 14, 0, 100, 50));
    std::vector<int> shades;
    for (int x = 10; x <= 20; ++x) shades.push_back(at(x, 14));
    EXPECT_EQ(shades.front(), 50);
    EXPECT_EQ(shades.back(), 40);
    for (std::size_t i = 1; i < shades.size(); ++i) EXPECT_LE(shades[i], shades[i - 1]);
    EXPECT_EQ(at(14, 10), 0);  // the apex pixel carries the top corner's shade
}

TEST_F(Raster, CulledAndDegenerateTrianglesDrawAndRecordNothing) {
    const GouraudTriangle cases[] = {
        flat(10, 10, 15, 20, 20, 10),    // the flat top, counter-clockwise
        flat(15, 10, 10, 20, 20, 20),    // the flat bottom, counter-clockwise
        flat(15, 10, 10, 14, 30, 20),    // the middle-corner case, counter-clockwise
        flat(10, 10, 50, 10, 90, 10),    // all on one row
        flat(-5, 10, -9, 10, 20, 30),    // two corners meet at column 0 after clamping
        flat(10, 10, 10, 10, 40, 40),    // two corners at one position
        flat(15, 10, 20, 11, 10, 11),    // bottom one row below the top
        flat(10, 10, 20, 10, 15, 11),    // flat top one row high
        flat(10, -30, 20, -20, 5, -10),  // wholly above the Screen: flattened onto row 0
    };
    for (const GouraudTriangle& t : cases) {
        gouraud(t);
        EXPECT_EQ(written(), 0) << t[0].x << "," << t[0].y << " " << t[1].x << "," << t[1].y;
        for (const ExtentEntry& e : record) EXPECT_TRUE(e.empty());
    }
}

TEST_F(Raster, OffScreenCornerIsMovedNotClipped) {
    gouraud(flat(-50, 10, 40, 60, -20, 60));
    const std::vector<std::uint8_t> moved(m.vga.vram.begin(), m.vga.vram.end());
    m.vga.vram.fill(UNTOUCHED);
    gouraud(flat(0, 10, 40, 60, 0, 60));
    EXPECT_EQ(moved, std::vector<std::uint8_t>(m.vga.vram.begin(), m.vga.vram.end()));
}

// A flat top on row 10 from column a to b - 1, so its first row is exactly one span.
GouraudTriangle span_on_row_10(int a, int b) { return flat(a, 10, b, 10, (a + b) / 2, 30, 7, 99, 50); }

TEST_F(Raster, ClippedSpansAgainstTheFrontRun) {
    struct Case {
        int a, b;                 // span columns a..b-1
        int first, last;          // drawn columns, -1 for none
    };
    const Case cases[] = {
        {90, 120, 90, 99},    // runs into the front run: the part before it
        {120, 170, 150, 169}, // starts inside: the part after it
        {90, 170, -1, -1},    // would show on both sides: nothing
        {160, 170, 160, 169}, // after it: whole
        {40, 100, 40, 99},    // ends where it starts: whole
        {100, 150, -1, -1},   // exactly over it: nothing
        {150, 160, 150, 159}, // starts at its end: whole
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "span " << c.a << ".." << c.b - 1);
        m.vga.vram.fill(UNTOUCHED);
        record.fill({});
        clip.fill({});
        clip[10] = {10 * 320 + 100, 10 * 320 + 150};
        gouraud(span_on_row_10(c.a, c.b), true);
        EXPECT_EQ(run(10), std::make_pair(c.first, c.last));
        if (c.first >= 0) {
            EXPECT_EQ(record[10].first, 3200 + c.first);
            EXPECT_EQ(record[10].last, 3200 + c.last + 1);
            // A start moved to the front run's end keeps the span's left shade.
            EXPECT_EQ(at(c.first, 10), 7);
        } else {
            EXPECT_TRUE(record[10].empty());
        }
    }
}

TEST_F(Raster, EmptyClipEntryLetsEverySpanThrough) {
    gouraud(span_on_row_10(90, 170), true);
    EXPECT_EQ(run(10), std::make_pair(90, 169));
    EXPECT_EQ(run(11).first, 92);
}

TEST_F(Raster, ClipIsNotReadWhenDisabled) {
    clip[10] = {10 * 320 + 100, 10 * 320 + 150};
    gouraud(span_on_row_10(90, 170), false);
    EXPECT_EQ(run(10), std::make_pair(90, 169));
}

TEST_F(Raster, ApexPixelIsClippedLikeASpanOfOne) {
    struct Case {
        int top_x;   // the apex pixel is at top_x - 1
        bool drawn;
    };
    for (const Case c : {Case{100, true}, Case{101, false}, Case{150, false}, Case{151, true}}) {
        m.vga.vram.fill(UNTOUCHED);
        clip.fill({});
        clip[10] = {10 * 320 + 100, 10 * 320 + 150};
        gouraud(flat(c.top_x, 10, c.top_x + 30, 40, c.top_x - 30, 40), true);
        EXPECT_EQ(at(c.top_x - 1, 10) != UNTOUCHED, c.drawn) << "apex at " << c.top_x - 1;
        EXPECT_EQ(run(10).first >= 0, c.drawn);
    }
}

TEST_F(Raster, RecordingTwoSpansCoversTheGap) {
    gouraud(span_on_row_10(10, 20));
    gouraud(span_on_row_10(30, 40));
    EXPECT_EQ(record[10].first, 3210);
    EXPECT_EQ(record[10].last, 3240);
}

// Gives every texel a value from its column and row, so a pixel tells where it was read.
struct TexturedRaster : Raster {
    void SetUp() override {
        Raster::SetUp();
        for (int v = 0; v < TEXTURE_HEIGHT; ++v)
            for (int u = 0; u < TEXTURE_WIDTH; ++u)
                object.texture[v * TEXTURE_WIDTH + u] = static_cast<std::uint8_t>((u + 5 * v) & 0x7F);
    }
    static std::uint8_t texel(int u, int v) { return static_cast<std::uint8_t>((u + 5 * v) & 0x7F); }
    void textured(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2, int v2) {
        auto w = [](int v) { return static_cast<std::int16_t>(v); };
        auto uw = [](int v) { return static_cast<std::uint16_t>(v); };
        fill_textured_triangle({{{w(x0), w(y0), uw(u0), uw(v0)}, {w(x1), w(y1), uw(u1), uw(v1)},
                                 {w(x2), w(y2), uw(u2), uw(v2)}}},
                               record, clip, false);
    }
};

TEST_F(TexturedRaster, WalksUAndVIntoTheTexture) {
    // Rows 10..25 each run u = 0.. across and v down the left edge.
    textured(10, 10, 0, 0, 26, 10, 16, 0, 10, 26, 0, 16);
    for (int u = 0; u < 16; ++u) EXPECT_EQ(at(10 + u, 10), texel(u, 0)) << u;
    EXPECT_EQ(at(10, 20), texel(0, 10));
    EXPECT_EQ(run(20), std::make_pair(10, 15));
    // The high bits of u and v are dropped: the same face one texture width further on.
    m.vga.vram.fill(UNTOUCHED);
    textured(10, 10, 256, 0, 26, 10, 272, 0, 10, 26, 256, 16);
    for (int u = 0; u < 16; ++u) EXPECT_EQ(at(10 + u, 10), texel(u, 0)) << u;
}

TEST_F(TexturedRaster, RowsBeyondTheTextureWrapInsideIt) {
    textured(10, 10, 3, 255, 40, 10, 3, 255, 20, 30, 3, 255);
    EXPECT_EQ(at(15, 12), texel(3, 63));
    textured(100, 10, 3, 200, 140, 10, 3, 200, 120, 30, 3, 200);
    EXPECT_EQ(at(120, 12), texel(3, 200 & 63));
}

// Both fillers share one walk: the same corners cover the same pixels.
TEST_F(TexturedRaster, CoversWhatTheGouraudFillerCovers) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> x(-20, 340), y(-20, 220);
    for (int i = 0; i < 200; ++i) {
        const GouraudTriangle g = flat(x(rng), y(rng), x(rng), y(rng), x(rng), y(rng));
        m.vga.vram.fill(UNTOUCHED);
        gouraud(g);
        std::vector<bool> a(64000);
        for (int k = 0; k < 64000; ++k) a[k] = m.vga.vram[k] != UNTOUCHED;
        const ScanlineExtents by_gouraud = record;
        m.vga.vram.fill(UNTOUCHED);
        record.fill({});
        textured(g[0].x, g[0].y, 0, 0, g[1].x, g[1].y, 15, 0, g[2].x, g[2].y, 0, 15);
        for (int k = 0; k < 64000; ++k) ASSERT_EQ(a[k], m.vga.vram[k] != UNTOUCHED) << "triangle " << i;
        for (int row = 0; row < 200; ++row) {
            EXPECT_EQ(record[row].first, by_gouraud[row].first);
            EXPECT_EQ(record[row].last, by_gouraud[row].last);
        }
        record.fill({});
    }
}

// Triangles of any size, in and beyond the table's domain: every pixel lies on its row inside
// the recorded run, and nothing is written past the Screen.
TEST_F(Raster, EveryWrittenPixelLiesInsideItsRecordedRow) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> wide(-400, 700), near(-20, 60), shade(0, 127);
    int big = 0;
    for (int i = 0; i < 3000; ++i) {
        auto& d = i % 2 ? wide : near;
        const int base_x = i % 2 ? 0 : std::uniform_int_distribution<int>(0, 300)(rng);
        const int base_y = i % 2 ? 0 : std::uniform_int_distribution<int>(0, 180)(rng);
        const GouraudTriangle g =
            flat(base_x + d(rng), base_y + d(rng), base_x + d(rng), base_y + d(rng), base_x + d(rng),
                 base_y + d(rng), static_cast<std::uint8_t>(shade(rng)), static_cast<std::uint8_t>(shade(rng)),
                 static_cast<std::uint8_t>(shade(rng)));
        m.vga.vram.fill(UNTOUCHED);
        record.fill({});
        gouraud(g);
        for (int k = 64000; k < 65536; ++k) ASSERT_EQ(m.vga.vram[k], UNTOUCHED);
        for (int row = 0; row < 200; ++row) {
            const auto [first, last] = run(row);
            ASSERT_NE(first, -2) << "triangle " << i << " row " << row << ": pixels in more than one run";
            if (first < 0) {
                ASSERT_TRUE(record[row].empty());
                continue;
            }
            ASSERT_EQ(record[row].first, row * 320 + first);
            ASSERT_EQ(record[row].last, row * 320 + last + 1);
            big += last - first >= 128;
            // Shades stay between the corners'.
            for (int x = first; x <= last; ++x) ASSERT_LE(at(x, row), 127);
        }
    }
    EXPECT_GT(big, 50);  // the sample did reach beyond the table's widths
}

TEST_F(Raster, ScreenSizedTriangleIsDrawnWhole) {
    gouraud(flat(0, 0, 319, 0, 0, 199, 0, 0, 0));
    EXPECT_EQ(run(0), std::make_pair(0, 318));
    int previous = 319;
    for (int row = 1; row < 199; ++row) {
        const auto [first, last] = run(row);
        ASSERT_EQ(first, 0) << row;
        ASSERT_LE(last, previous) << row;
        previous = last;
    }
    // Halfway down the right edge is halfway across.
    EXPECT_NEAR(run(100).second, 319 - 160, 2);
    EXPECT_EQ(run(199).first, -1);
}

}  // namespace
