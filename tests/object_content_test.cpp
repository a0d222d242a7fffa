// The stored shark: every property the drawing relies on in the shapes, face list and texel map, and both object
// timelines run tick by tick against the projection's and the rasterizer's limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "assets/face_list.h"
#include "assets/shape_a.h"
#include "assets/shape_b.h"
#include "assets/shape_c.h"
#include "assets/texel_map.h"
#include "base/clock.h"
#include "base/fixed.h"
#include "demo/timeline.h"
#include "render3d/object.h"
#include "render3d/transform.h"

namespace {

using namespace render3d;
using namespace base;

// The index counts 16-bit words, not bytes, and the low byte comes first.
int word(const std::uint8_t* bytes, int i) { return bytes[2 * i] | (bytes[2 * i + 1] << 8); }
// The cast restores the sign: bytes FF FF read as 65535 and become -1.
int sword(const std::uint8_t* bytes, int i) { return static_cast<std::int16_t>(word(bytes, i)); }

struct V3 {
    long x, y, z;
};

std::array<const std::uint8_t*, 3> shapes() {
    return {assets::shape_a.data(), assets::shape_b.data(), assets::shape_c.data()};
}
V3 vertex(const std::uint8_t* shape, int i) { return {sword(shape, 3 * i), sword(shape, 3 * i + 1), sword(shape, 3 * i + 2)}; }
// Corner words are byte offsets into a shape, six bytes to a vertex, so dividing by 6 gives the
// vertex index: 12 is vertex 2. The division is exact because SizesAndCornerWords checks that each
// word is a multiple of 6.
std::array<int, 3> corners(int f) {
    return {word(assets::face_list.data(), 3 * f) / 6, word(assets::face_list.data(), 3 * f + 1) / 6,
            word(assets::face_list.data(), 3 * f + 2) / 6};
}
// Cross product of the two edges leaving corner 0, taken as e2 x e1, so swapping two corners flips
// the sign. For (-206,0,-4), (-201,-7,-7), (-195,0,-14) the edges are (-5,7,3) and (-11,0,10), and
// the normal is (-70,-17,-77).
V3 face_normal(const std::uint8_t* shape, int f) {
    const auto c = corners(f);
    const V3 p0 = vertex(shape, c[0]), p1 = vertex(shape, c[1]), p2 = vertex(shape, c[2]);
    const V3 e1{p0.x - p1.x, p0.y - p1.y, p0.z - p1.z}, e2{p0.x - p2.x, p0.y - p2.y, p0.z - p2.z};
    return {e1.z * e2.y - e1.y * e2.z, e1.x * e2.z - e1.z * e2.x, e1.y * e2.x - e1.x * e2.y};
}

TEST(ObjectContent, SizesAndCornerWords) {
    for (const auto* s : shapes()) EXPECT_NE(s, nullptr);
    // 1710 bytes are 285 vertices of three 16-bit coordinates, so the last valid corner word is
    // 1704, for vertex 284.
    EXPECT_EQ(assets::shape_a.size(), 1710u);
    EXPECT_EQ(assets::face_list.size(), 563u * 6);
    EXPECT_EQ(assets::texel_map.size(), 1024u);
    for (int i = 0; i < FACE_COUNT * 3; ++i) {
        const int w = word(assets::face_list.data(), i);
        EXPECT_EQ(w % 6, 0) << "corner " << i;
        EXPECT_LT(w, 1710) << "corner " << i;
    }
}

TEST(ObjectContent, CoordinateRangesAndEdgeSpans) {
    for (const auto* s : shapes()) {
        for (int i = 0; i < VERTEX_COUNT; ++i) {
            const V3 p = vertex(s, i);
            EXPECT_TRUE(p.x >= -256 && p.x <= 313 && p.y >= -86 && p.y <= 86 && p.z >= -144 && p.z <= 144) << i;
            // Rotation keeps the distance from the origin, so this radius bounds a coordinate at
            // any angle, which the box above does not.
            EXPECT_LE(p.x * p.x + p.y * p.y + p.z * p.z, 330L * 330) << i;
        }
        for (int f = 0; f < FACE_COUNT; ++f) {
            const auto c = corners(f);
            for (int k = 0; k < 3; ++k) {
                const V3 a = vertex(s, c[k]), b = vertex(s, c[(k + 1) % 3]);
                // With edges of at most 81 on each axis, a normal component is the difference of
                // two products of at most 6561 and cannot pass 13122.
                EXPECT_LE(std::max({std::abs(a.x - b.x), std::abs(a.y - b.y), std::abs(a.z - b.z)}), 81) << "face " << f;
            }
        }
    }
    // Scene 1's nearest approach looks along the model's x axis from the snout end.
    for (int i = 0; i < VERTEX_COUNT; ++i) EXPECT_GT(vertex(assets::shape_b.data(), i).x, -240) << i;
}

TEST(ObjectContent, EveryVertexUsedOneToTenTimes) {
    std::array<int, VERTEX_COUNT> uses{};
    for (int f = 0; f < FACE_COUNT; ++f)
        for (int v : corners(f)) ++uses[v];
    // Corners are counted, not faces. The lower bound matters because vertex normals are averaged
    // by dividing through the number of uses; the upper one stays well below the 20 uses that
    // build_object still accepts.
    for (int v = 0; v < VERTEX_COUNT; ++v) EXPECT_TRUE(uses[v] >= 1 && uses[v] <= 10) << v << " used " << uses[v];
}

TEST(ObjectContent, WindingIsConsistentAndOutward) {
    // Each edge is walked as often one way as the other, except the three of the one face that
    // lies hidden inside the dorsal fin (the surface is closed and the face count odd).
    std::map<std::pair<int, int>, int> directed;
    for (int f = 0; f < FACE_COUNT; ++f) {
        const auto c = corners(f);
        // Edges are stored with their direction, so two neighbouring faces wound alike add (a,b)
        // and (b,a), while a flipped face adds the same direction twice.
        for (int k = 0; k < 3; ++k) ++directed[{c[k], c[(k + 1) % 3]}];
    }
    int open = 0;
    for (const auto& [e, n] : directed) {
        const auto it = directed.find({e.second, e.first});
        // An edge is open when its reverse is absent or walked a different number of times. The
        // lone face contributes three such edges, one for each side.
        if (it == directed.end() || it->second != n) ++open;
    }
    EXPECT_EQ(open, 3);
    // The body is closed: its normals enclose a positive volume (they point out) in every shape.
    for (const auto* s : shapes()) {
        // Each p.n is six times the signed volume of the tetrahedron between the origin and a
        // face, so the sum is six times the enclosed volume. Any corner may serve as p, since the
        // normal is perpendicular to the face. Inward winding would make the total negative.
        long long volume6 = 0;
        for (int f = GROUP1_FIRST; f < GROUP1_END; ++f) {
            const auto c = corners(f);
            const V3 p = vertex(s, c[0]);
            const V3 n = face_normal(s, f);
            volume6 += p.x * n.x + p.y * n.y + p.z * n.z;
        }
        EXPECT_GT(volume6, 0);
    }
}

TEST(ObjectContent, GroupsLieWhereTheLayerOrderExpectsThem) {
    // Only shape B is checked, and each corner must pass, so a single vertex shared with the body
    // outside these bounds fails the test.
    const auto* b = assets::shape_b.data();
    for (int f = GROUP2_FIRST; f < GROUP2_END; ++f)
        for (int v : corners(f)) EXPECT_GT(vertex(b, v).x, 230) << "tail face " << f;
    for (int f = GROUP3_FIRST; f < GROUP3_END; ++f)
        for (int v : corners(f)) EXPECT_LT(vertex(b, v).z, -40) << "fin face " << f;
}

TEST(ObjectContent, NormalsStayInSixteenBits) {
    for (const auto* s : shapes()) {
        // The sums start at zero for each shape. They need their own check because a vertex may
        // have ten uses: ten normals of up to 13122 could exceed 32767 even though each one fits.
        std::array<V3, VERTEX_COUNT> sums{};
        for (int f = 0; f < FACE_COUNT; ++f) {
            const V3 n = face_normal(s, f);
            EXPECT_TRUE(std::abs(n.x) <= 32767 && std::abs(n.y) <= 32767 && std::abs(n.z) <= 32767) << f;
            // A zero normal has no direction and would give the face no usable shading.
            EXPECT_FALSE(n.x == 0 && n.y == 0 && n.z == 0) << "degenerate face " << f;
            for (int v : corners(f)) {
                sums[v].x += n.x;
                sums[v].y += n.y;
                sums[v].z += n.z;
            }
        }
        for (const V3& sum : sums) EXPECT_TRUE(std::max({std::abs(sum.x), std::abs(sum.y), std::abs(sum.z)}) <= 32767);
    }
}

TEST(ObjectContent, TexelMapValuesAreFullBrightnessRampEntries) {
    for (std::uint8_t t : assets::texel_map) {
        // The texture tiles replace the low nibble with the tile's brightness, so the stored value
        // must be the brightest step: 0x7F becomes 0x79 in tile 9 and stays 0x7F in tile 15.
        EXPECT_EQ(t & 15, 15);
        EXPECT_LE(t >> 4, 14);
    }
}

// ---- both timelines, tick by tick ----

struct Limits {
    // Starts far above any 16-bit depth so that the first vertex measured replaces it. If nothing
    // is measured it stays there and passes a lower-bound check.
    int min_z = 1 << 30;
    int max_dx = 0;      // largest |edge x difference| of a drawn face
    int max_height = 0;  // tallest drawn face, in rows
};

// Z of every vertex of `positions` and the rasterizer's view of every front face, as the
// transform sees them under the current MotionState.
template <class Position>
void measure(const Position& position, Limits& out) {
    const base::Motion& m = demo::MotionState;
    const Rotation r{sin_cos(m.angle_a), sin_cos(roll_angle(m.angle_c)), sin_cos(m.angle_b)};
    std::array<ScreenPoint, VERTEX_COUNT> sp;
    for (int i = 0; i < VERTEX_COUNT; ++i) {
        const auto [x, y, z] = position(i);
        const Rotated p = rotate_vector(r, x, y, z);
        // The sum is wrapped to 16 bits before it is compared, so a depth that overflows shows up
        // as negative: 32760 + 10 becomes -32766 and fails the limit.
        out.min_z = std::min(out.min_z, static_cast<int>(static_cast<std::int16_t>(p.z3 + static_cast<std::int16_t>(m.pos_z))));
        sp[i] = project(p, m.pos_x, m.pos_y, m.pos_z);
    }
    for (int f = 0; f < FACE_COUNT; ++f) {
        int x[3], y[3];
        for (int k = 0; k < 3; ++k) {
            const ScreenPoint s = sp[object.projected_corners[f][k]];
            // Points are clamped to the 320x200 screen before anything is measured, so parts of a
            // face beyond the border do not add to its width or height.
            x[k] = std::clamp<int>(s.sx, 0, 319);
            y[k] = std::clamp<int>(s.sy, 0, 199);
        }
        // Twice the signed area of the clamped triangle. With y growing downward, (0,0), (10,0),
        // (0,10) gives 100 and is drawn; the reverse order gives -100. Zero is skipped too, which
        // covers faces that clamping flattened onto a border.
        const long cross = long(x[1] - x[0]) * (y[2] - y[0]) - long(y[1] - y[0]) * (x[2] - x[0]);
        if (cross <= 0) continue;  // culled
        for (int k = 0; k < 3; ++k) out.max_dx = std::max(out.max_dx, std::abs(x[(k + 1) % 3] - x[k]));
        out.max_height = std::max(out.max_height, *std::max_element(y, y + 3) - *std::min_element(y, y + 3));
    }
}

void measure_shape_b(Limits& out) {
    measure([](int i) { const Position p = object.shape_b[i]; return std::tuple{p.x, p.y, p.z}; }, out);
}
// Measures each morph frame under the current pose, whichever one the morph clock would select, so
// the limits hold for any pairing of pose and frame.
void measure_every_frame(Limits& out) {
    for (int k = 0; k < MORPH_FRAME_COUNT; ++k)
        measure([k](int i) { const Vertex& v = morph_frames()[k][i]; return std::tuple{v.x, v.y, v.z}; }, out);
}

// One step of `n` ticks: take, fire, advance by the rest. Returns false when the scene is over.
bool step(std::span<const base::TimelineEvent> events, std::uint16_t n, bool first, std::uint16_t length) {
    base::StepTicks = n;
    const std::uint16_t P = base::SceneClock;
    base::SceneClock = static_cast<std::uint16_t>(P + n);
    const std::uint16_t p = base::fire_events(events, P, base::SceneClock, first, demo::advance_motion);
    // At the end of the scene the events have fired, but the ticks left after p are not applied to
    // the motion.
    if (base::SceneClock >= length) return false;
    demo::advance_motion(static_cast<std::uint16_t>(base::SceneClock - p));
    return true;
}

class ObjectTimelines : public ::testing::Test {
protected:
    // The tables are built before the object, and a failed ASSERT here keeps the test body from
    // running on a half-built object.
    void SetUp() override {
        build_tables();
        ASSERT_TRUE(build_object(stored_object_content()));
    }
};

TEST_F(ObjectTimelines, SceneOneKeepsEveryVertexInFrontOfTheEye) {
    for (std::uint16_t n : {1, 2, 3, 5}) {
        demo::reset_timeline();
        Limits all, nearest;
        for (bool first = true; step(demo::Scene1Events, n, first, demo::SCENE1_LENGTH); first = false) {
            measure_shape_b(all);
            // The window spans 11 ticks and the largest step is 5, so a clock running through it
            // cannot jump over it without a sample.
            if (base::SceneClock >= 955 && base::SceneClock <= 965) measure_shape_b(nearest);
        }
        EXPECT_GE(all.min_z, 1) << "steps of " << n;
        EXPECT_GE(nearest.min_z, 16) << "steps of " << n;
    }
}

TEST_F(ObjectTimelines, SceneTwoStaysInsideTheRasterizersDomain) {
    for (std::uint16_t n : {1, 2, 3, 4, 7}) {
        demo::reset_timeline();
        // Scene 1 is run without measuring, because scene 2 starts from the motion state and clock
        // it leaves behind.
        for (bool first = true; step(demo::Scene1Events, n, first, demo::SCENE1_LENGTH); first = false) {}
        // The white transition draws scene 2's first frame twice, around an extra take of four ticks.
        Limits lim;
        transform_gouraud(demo::MotionState, base::StepTicks, base::MorphClock.load());
        measure_every_frame(lim);
        // These four ticks advance the clock and the motion directly, without firing events.
        base::SceneClock = static_cast<std::uint16_t>(base::SceneClock + 4);
        demo::advance_motion(4);
        transform_gouraud(demo::MotionState, base::StepTicks, base::MorphClock.load());
        measure_every_frame(lim);
        // Subtracting the length, not clearing the clock, carries the overshoot into scene 2:
        // ending 2 ticks late plus the 4 extra ticks starts it at 6.
        base::SceneClock = static_cast<std::uint16_t>(base::SceneClock - demo::SCENE1_LENGTH);
        for (bool first = true; step(demo::Scene2Events, n, first, demo::SCENE2_LENGTH); first = false) {
            transform_gouraud(demo::MotionState, base::StepTicks, base::MorphClock.load());
            measure_every_frame(lim);
        }
        EXPECT_GE(lim.min_z, 1) << "steps of " << n;
        EXPECT_LE(lim.max_dx, 127) << "steps of " << n;
        EXPECT_LE(lim.max_height, 127) << "steps of " << n;
    }
}

}  // namespace
