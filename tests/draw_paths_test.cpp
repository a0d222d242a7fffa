// The AVX2 fillers against the portable ones: the same triangles, face ranges and show frames
// must leave the same Screen bytes and extent tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <random>
#include <span>
#include <vector>

#include "demo/clock.h"
#include "demo/timeline.h"
#include "machine/machine.h"
#include "platform/pc.h"
#include "render3d/draw.h"
#include "render3d/erase.h"
#include "render3d/math.h"
#include "render3d/object.h"
#include "render3d/raster.h"
#include "render3d/transform.h"

namespace {

using namespace render3d;

// FIXEDPOINT_DRAW_PATH=portable pins the portable fillers for the whole run, so that the other
// suites check them too (CTest runs the filler suites once that way).
const bool pinned_by_environment = [] {
    const char* path = std::getenv("FIXEDPOINT_DRAW_PATH");
    return path && std::string_view(path) == "portable" && set_draw_path(DrawPath::portable);
}();

TEST(DrawPath, PinnedByTheEnvironment) {
    const char* path = std::getenv("FIXEDPOINT_DRAW_PATH");
    if (!path) GTEST_SKIP() << "FIXEDPOINT_DRAW_PATH not set";
    EXPECT_TRUE(pinned_by_environment);
    EXPECT_EQ(draw_path(), DrawPath::portable);
}

// Runs `draw` once on each path from the same Screen and tables, and compares what they left.
struct DrawPaths : ::testing::Test {
    machine::Machine m;
    DrawPath chosen = draw_path();
    ScanlineExtents record{}, clip{};

    void SetUp() override {
        if (!draw_path_supported(DrawPath::avx2)) GTEST_SKIP() << "no AVX2 on this processor";
        platform::bind(&m);
        build_tables();
    }
    void TearDown() override {
        set_draw_path(chosen);
        platform::bind(nullptr);
    }

    template <class Draw>
    void compare(Draw&& draw, const char* what) {
        const std::vector<std::uint8_t> vram(m.vga.vram.begin(), m.vga.vram.end());
        const ScanlineExtents record_before = record;
        std::vector<std::uint8_t> after[2];
        ScanlineExtents recorded[2];
        const DrawPath paths[2] = {DrawPath::portable, DrawPath::avx2};
        for (int p = 0; p < 2; ++p) {
            ASSERT_TRUE(set_draw_path(paths[p]));
            std::copy(vram.begin(), vram.end(), m.vga.vram.begin());
            record = record_before;
            draw();
            after[p].assign(m.vga.vram.begin(), m.vga.vram.end());
            recorded[p] = record;
        }
        for (std::size_t k = 0; k < after[0].size(); ++k)
            ASSERT_EQ(after[0][k], after[1][k]) << what << ": offset " << k;
        for (int row = 0; row < EXTENT_ROWS; ++row) {
            ASSERT_EQ(recorded[0][row].first, recorded[1][row].first) << what << ": row " << row;
            ASSERT_EQ(recorded[0][row].last, recorded[1][row].last) << what << ": row " << row;
        }
    }
};

TEST_F(DrawPaths, CanBePinned) {
    EXPECT_TRUE(set_draw_path(DrawPath::portable));
    EXPECT_EQ(draw_path(), DrawPath::portable);
    EXPECT_TRUE(set_draw_path(DrawPath::avx2));
    EXPECT_EQ(draw_path(), DrawPath::avx2);
}

// A clip table with a run on most rows, some of them empty.
ScanlineExtents random_clip(std::mt19937& rng) {
    ScanlineExtents t{};
    std::uniform_int_distribution<int> column(0, 320), coin(0, 3);
    for (int row = 0; row < EXTENT_ROWS; ++row) {
        if (coin(rng) == 0) continue;
        int a = column(rng), b = column(rng);
        if (a > b) std::swap(a, b);
        if (a == b) continue;
        t[row] = {static_cast<std::uint16_t>(row * 320 + a), static_cast<std::uint16_t>(row * 320 + b)};
    }
    return t;
}

struct Spread {
    const char* name;
    int around;          // around a point up to this far off the Screen,
    int across, down;    // corners up to this many columns and rows away
};

constexpr Spread SPREADS[] = {
    {"tiny", 0, 4, 4},
    {"small", 0, 20, 20},
    {"table-sized", 0, 70, 70},
    {"beyond the table", 0, 400, 400},
    {"low and wide", 0, 200, 5},
    {"tall and thin", 0, 5, 200},
    {"off the Screen", 150, 120, 120},
};

TEST_F(DrawPaths, SingleTrianglesMatch) {
    std::mt19937 rng(17);
    for (const Spread& s : SPREADS) {
        SCOPED_TRACE(s.name);
        std::uniform_int_distribution<int> cx(-s.around, 319 + s.around), cy(-s.around, 199 + s.around);
        std::uniform_int_distribution<int> dx(-s.across, s.across), dy(-s.down, s.down);
        std::uniform_int_distribution<int> byte(0, 255), word(0, 65535), coin(0, 1);
        for (int i = 0; i < 250; ++i) {
            const int x = cx(rng), y = cy(rng);
            auto w = [](int v) { return static_cast<std::int16_t>(v); };
            GouraudTriangle g;
            TexturedTriangle t;
            for (int k = 0; k < 3; ++k) {
                const int px = x + dx(rng), py = y + dy(rng);
                g[k] = {w(px), w(py), static_cast<std::uint8_t>(byte(rng))};
                t[k] = {w(px), w(py), static_cast<std::uint16_t>(word(rng)), static_cast<std::uint16_t>(word(rng))};
            }
            const bool clipped = coin(rng);
            clip = random_clip(rng);
            record = coin(rng) ? random_clip(rng) : ScanlineExtents{};
            compare([&] { fill_gouraud_triangle(g, record, clip, clipped); }, "gouraud");
            compare([&] { fill_textured_triangle(t, record, clip, clipped); }, "textured");
        }
    }
}

// Texture coordinates a few texels apart, as the faces lay them, where the Texture wraps: the
// AVX2 filler looks such spans up a row or a column at a time, and gathers the rest.
TEST_F(DrawPaths, TexelLookupsMatch) {
    struct Around {
        const char* name;
        int u, v;   // corners' texture coordinates from here
        int reach;  // up to this far on
    };
    constexpr Around AROUND[] = {
        {"inside one tile", 100, 20, 15},
        {"across column 255", 245, 30, 15},
        {"across row 63", 120, 55, 15},
        {"across 255 both ways", 248, 248, 15},
        {"just beyond one lookup", 60, 10, 17},
        {"far apart", 0, 0, 40},
    };
    std::mt19937 rng(29);
    std::uniform_int_distribution<int> byte(0, 255), coin(0, 1);
    for (auto& texel : object.texture) texel = static_cast<std::uint8_t>(byte(rng));
    texture_written();
    for (const Around& a : AROUND) {
        SCOPED_TRACE(a.name);
        std::uniform_int_distribution<int> reach(0, a.reach);
        for (const Spread& s : SPREADS) {
            SCOPED_TRACE(s.name);
            std::uniform_int_distribution<int> cx(-s.around, 319 + s.around), cy(-s.around, 199 + s.around);
            std::uniform_int_distribution<int> dx(-s.across, s.across), dy(-s.down, s.down);
            for (int i = 0; i < 60; ++i) {
                const int x = cx(rng), y = cy(rng);
                TexturedTriangle t;
                for (auto& c : t)
                    c = {static_cast<std::int16_t>(x + dx(rng)), static_cast<std::int16_t>(y + dy(rng)),
                         static_cast<std::uint16_t>(a.u + reach(rng)), static_cast<std::uint16_t>(a.v + reach(rng))};
                const bool clipped = coin(rng);
                clip = random_clip(rng);
                record = ScanlineExtents{};
                compare([&] { fill_textured_triangle(t, record, clip, clipped); }, "textured");
            }
        }
    }
}

// Random vertices, faces and tiles for the face drawing; ranges of every length up to a few
// groups of eight, from anywhere in the list.
TEST_F(DrawPaths, FaceRangesMatch) {
    std::mt19937 rng(23);
    std::uniform_int_distribution<int> byte(0, 255), vertex(0, VERTEX_COUNT - 1), tile(0, 15), coin(0, 1);
    for (auto& texel : object.texture) texel = static_cast<std::uint8_t>(byte(rng));
    texture_written();
    for (const Spread& s : SPREADS) {
        SCOPED_TRACE(s.name);
        std::uniform_int_distribution<int> cx(-s.around, 319 + s.around), cy(-s.around, 199 + s.around);
        std::uniform_int_distribution<int> dx(-s.across, s.across), dy(-s.down, s.down);
        for (int round = 0; round < 4; ++round) {
            // Vertices near a few centres, so that neighbouring faces overlap and paint over each other.
            for (int v = 0; v < VERTEX_COUNT; ++v) {
                const int x = cx(rng), y = cy(rng);
                projected[v] = {static_cast<std::int16_t>(x + dx(rng)), static_cast<std::int16_t>(y + dy(rng)),
                                static_cast<std::uint16_t>(byte(rng) & 0x7F)};
            }
            for (auto& c : object.projected_corners)
                c = {static_cast<std::uint16_t>(vertex(rng)), static_cast<std::uint16_t>(vertex(rng)),
                     static_cast<std::uint16_t>(vertex(rng))};
            for (auto& f : object.face_shades) {
                const int brightness = tile(rng);
                f.tile_u = static_cast<std::uint16_t>((brightness % 8) * 32);
                f.tile_v = static_cast<std::uint16_t>((brightness / 8) * 32);
            }
            for (int length = 1; length <= 26; ++length) {
                const int first = std::uniform_int_distribution<int>(0, FACE_COUNT - length)(rng);
                const bool clipped = coin(rng);
                clip = random_clip(rng);
                record = ScanlineExtents{};
                compare([&] { draw_faces_gouraud(first, first + length, record, clip, clipped); }, "gouraud");
                compare([&] { draw_faces_textured(first, first + length, record, clip, clipped); }, "textured");
            }
            compare([&] { draw_faces_gouraud(0, FACE_COUNT, record, clip, false); }, "all gouraud");
            compare([&] { draw_faces_textured(0, FACE_COUNT, record, clip, true); }, "all textured");
        }
    }
}

// A table recorded into and clipped against at once: each span clips against what the faces
// before it recorded.
TEST_F(DrawPaths, SelfClippingMatches) {
    ASSERT_TRUE(build_object(stored_object_content()));
    demo::reset_timeline();
    demo::MotionState.pos_x = 0;
    demo::MotionState.pos_y = 0;
    demo::MotionState.pos_z = 700;
    for (int k = 0; k < 6; ++k) {
        demo::MotionState.angle_b = static_cast<std::uint16_t>(k * 11000);
        transform_textured();
        record = ScanlineExtents{};
        m.vga.vram.fill(0);
        compare([&] { draw_faces_textured(0, FACE_COUNT, record, record, true); }, "textured");
        EXPECT_GT(std::count_if(m.vga.vram.begin(), m.vga.vram.end(), [](std::uint8_t b) { return b != 0; }), 1000);
        record = ScanlineExtents{};
        compare([&] { draw_faces_gouraud(0, FACE_COUNT, record, record, true); }, "gouraud");
        record = ScanlineExtents{};
        compare([&] { fill_gouraud_triangle({{{10, 10, 0}, {90, 10, 0}, {50, 60, 0}}}, record, record, true); }, "one");
    }
}

// Random pages, with whole groups of rows left empty in the previous one, and entries that
// are empty but hold a `last`: both erases clear and empty alike.
TEST_F(DrawPaths, ErasesMatch) {
    std::mt19937 rng(31);
    std::uniform_int_distribution<int> coin(0, 3), group(0, 2), byte(1, 255);
    for (int round = 0; round < 40; ++round) {
        for (auto& b : m.vga.vram) b = static_cast<std::uint8_t>(byte(rng));
        reset_span_erase();
        span_erase.draw_page = static_cast<std::uint8_t>(round & 1);
        for (int p = 0; p < 2; ++p) {
            ExtentPage& page = span_erase.pages[p];
            page.first_layer = random_clip(rng);
            page.second_layer = random_clip(rng);
            for (int row = 0; row < EXTENT_ROWS; row += 8)
                if (group(rng) == 0)
                    for (int r = row; r < row + 8; ++r) page.first_layer[r] = page.second_layer[r] = ExtentEntry{};
            if (coin(rng) == 0) page.second_layer[std::uniform_int_distribution<int>(0, 199)(rng)].last = 1234;
        }
        const SpanEraseState start = span_erase;
        record = ScanlineExtents{};
        compare([&] {
            span_erase = start;
            erase_previous_frame();
        }, "erase");
        // compare() leaves the AVX2 run's pages behind; the portable run's must agree.
        const SpanEraseState avx2 = span_erase;
        ASSERT_TRUE(set_draw_path(DrawPath::portable));
        span_erase = start;
        erase_previous_frame();
        ASSERT_EQ(std::memcmp(&avx2, &span_erase, sizeof(SpanEraseState)), 0) << "round " << round;
    }
}

// What a transform leaves: screen points and shades, the faces' tiles, and the motion (drifted
// by scene 2's).
struct Transformed {
    std::vector<std::uint16_t> words;
    bool operator==(const Transformed&) const = default;
};
Transformed transformed() {
    Transformed t;
    for (const ProjectedVertex& p : projected)
        t.words.insert(t.words.end(), {static_cast<std::uint16_t>(p.sx), static_cast<std::uint16_t>(p.sy), p.shade});
    for (const FaceShade& f : object.face_shades) t.words.insert(t.words.end(), {f.tile_u, f.tile_v});
    const demo::Motion& m = demo::MotionState;
    t.words.insert(t.words.end(), {m.angle_a, m.angle_b, m.angle_c, m.pos_x, m.pos_y, m.pos_z});
    return t;
}

// Both transforms from the same start, over poses and contents well beyond the show's own:
// depths at and behind the eye, positions that wrap, normals of every length and lit depth.
TEST_F(DrawPaths, TransformsMatch) {
    ASSERT_TRUE(build_object(stored_object_content()));
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> word(0, 65535), small(-300, 300), coin(0, 3);
    auto i16 = [&] { return static_cast<std::int16_t>(coin(rng) == 0 ? small(rng) : word(rng)); };
    for (int round = 0; round < 200; ++round) {
        const bool straight = round % 4 == 0;  // no turn: a normal's lit depth is its own -z
        demo::Motion start{};
        start.angle_a = straight ? 0 : static_cast<std::uint16_t>(word(rng));
        start.angle_b = straight ? 0 : static_cast<std::uint16_t>(word(rng));
        start.angle_c = straight ? 0x4000 : static_cast<std::uint16_t>(word(rng));
        start.pos_x = static_cast<std::uint16_t>(coin(rng) ? small(rng) : word(rng));
        start.pos_y = static_cast<std::uint16_t>(coin(rng) ? small(rng) : word(rng));
        start.pos_z = static_cast<std::uint16_t>(coin(rng) ? small(rng) + 300 : word(rng));
        for (FaceShade& f : object.face_shades) {
            f.nx = i16(), f.ny = i16(), f.nz = i16();
            f.normal_length = static_cast<std::uint16_t>(coin(rng) == 0 ? -f.nz : word(rng));
        }
        for (Vertex& v : morph_frames()[0]) {
            v.x = i16(), v.y = i16(), v.z = i16(), v.nx = i16(), v.ny = i16(), v.nz = i16();
            v.normal_length = static_cast<std::uint16_t>(coin(rng) == 0 ? -v.nz : word(rng));
        }
        for (std::uint16_t& w : std::span(reinterpret_cast<std::uint16_t*>(object.shape_b.data()), 3 * VERTEX_COUNT))
            w = static_cast<std::uint16_t>(i16());
        demo::MorphClock.store(0);
        demo::StepTicks = static_cast<std::uint16_t>(coin(rng));
        for (void (*transform)() : {transform_textured, transform_gouraud}) {
            Transformed out[2];
            for (int p = 0; p < 2; ++p) {
                ASSERT_TRUE(set_draw_path(p == 0 ? DrawPath::portable : DrawPath::avx2));
                demo::MotionState = start;
                transform();
                out[p] = transformed();
            }
            ASSERT_TRUE(out[0] == out[1]) << "round " << round;
        }
    }
    demo::StepTicks = 0;
}

// Every frame of scenes 1 and 2 as the show moves the object, drawn on each path from the same
// start: the Screens and the extent pages stay identical throughout, erase included.
TEST_F(DrawPaths, ShowFramesMatch) {
    ASSERT_TRUE(build_object(stored_object_content()));
    struct Run {
        std::vector<std::uint8_t> screen;
        SpanEraseState pages;
    };
    Run runs[2];
    const DrawPath paths[2] = {DrawPath::portable, DrawPath::avx2};
    for (Run& r : runs) {
        r.screen.assign(65536, 0);
        reset_span_erase();
        r.pages = span_erase;
    }
    // The transform runs on each path too; its output must agree, seen or not.
    auto frame = [&](auto&& draw, const char* scene, int tick) {
        const demo::Motion motion = demo::MotionState;
        Transformed out[2];
        for (int p = 0; p < 2; ++p) {
            ASSERT_TRUE(set_draw_path(paths[p]));
            std::copy(runs[p].screen.begin(), runs[p].screen.end(), m.vga.vram.begin());
            span_erase = runs[p].pages;
            demo::MotionState = motion;
            draw();
            runs[p].screen.assign(m.vga.vram.begin(), m.vga.vram.end());
            runs[p].pages = span_erase;
            out[p] = transformed();
        }
        ASSERT_TRUE(runs[0].screen == runs[1].screen) << scene << " tick " << tick;
        ASSERT_EQ(std::memcmp(&runs[0].pages, &runs[1].pages, sizeof(SpanEraseState)), 0) << scene << " tick " << tick;
        ASSERT_TRUE(out[0] == out[1]) << scene << " tick " << tick;
    };

    demo::reset_timeline();
    for (int k = 0; k < 1920; ++k) {
        const auto P = static_cast<std::uint16_t>(k), C = static_cast<std::uint16_t>(k + 1);
        const std::uint16_t p = demo::fire_events(demo::Scene1Events, P, C, k == 0, demo::advance_by_motion);
        demo::advance_motion(static_cast<std::uint16_t>(C - p));
        frame([] {
            transform_textured();
            draw_object_textured();
        }, "scene 1", k);
    }
    demo::StepTicks = 1;
    for (int k = 0; k < 1200; ++k) {
        const auto P = static_cast<std::uint16_t>(k), C = static_cast<std::uint16_t>(k + 1);
        const std::uint16_t p = demo::fire_events(demo::Scene2Events, P, C, k == 0, demo::advance_by_motion);
        demo::advance_motion(static_cast<std::uint16_t>(C - p));
        demo::MorphClock.store(static_cast<std::uint16_t>(k % 60));
        frame([] {
            transform_gouraud();
            draw_object_gouraud();
        }, "scene 2", k);
    }
}

}  // namespace
