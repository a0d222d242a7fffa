/*
 * Turns three shapes, a face list and a texel map into the tables used for drawing: corner
 * indices, blended frames with vertex normals, face normals and a tiled texture.
 * use_object_content selects the input, and precompute_object hands it to build_object, which
 * fills the shared object and the frame block in place. Corners must be set before any normals,
 * and a frame's face normals before its vertex normals, which average them. A false result leaves
 * the tables partly filled.
 */
#include "render3d/object.h"

#include "assets/face_list.h"
#include "assets/shape_a.h"
#include "assets/shape_b.h"
#include "assets/shape_c.h"
#include "assets/texel_map.h"
#include "base/fixed.h"
#include "base/storage.h"
#include "base/word.h"
#include "render3d/raster.h"

namespace render3d {

static_assert(assets::shape_a.size() == SHAPE_BYTES);
static_assert(assets::shape_b.size() == SHAPE_BYTES);
static_assert(assets::shape_c.size() == SHAPE_BYTES);
static_assert(assets::face_list.size() == FACE_LIST_BYTES);
static_assert(assets::texel_map.size() == TEXEL_MAP_BYTES);
// The frames are laid over a raw storage block, which must therefore be large enough for all of
// them.
static_assert(sizeof(MorphFrame) * MORPH_FRAME_COUNT <= base::MORPH_FRAME_BLOCK_BYTES);

ObjectData object;

MorphFrame* morph_frames() { return reinterpret_cast<MorphFrame*>(base::scene_blocks.morph_frames); }

namespace {

const ObjectContent stored_content = {assets::shape_a.data(), assets::shape_b.data(), assets::shape_c.data(),
                                      assets::face_list.data(), assets::texel_map.data()};
const ObjectContent* current_content = &stored_content;

std::uint16_t word_at(const std::uint8_t* bytes, int index) {
    return static_cast<std::uint16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
}

// A shape is packed as three signed words per vertex, so vertex 2 starts at word 6, byte 12.
Position position_at(const std::uint8_t* shape, int vertex) {
    return {static_cast<std::int16_t>(word_at(shape, 3 * vertex)),
            static_cast<std::int16_t>(word_at(shape, 3 * vertex + 1)),
            static_cast<std::int16_t>(word_at(shape, 3 * vertex + 2))};
}


// from + trunc((to - from) * k / 15), the difference taken to 16 bits.
std::int16_t blend(std::int16_t from, std::int16_t to, int k) {
    const std::int32_t diff = base::s16(static_cast<std::int32_t>(to) - from);
    // Multiplying before dividing keeps the small steps: from 0 to 10 at k = 3 gives 30 / 15 = 2,
    // where dividing first would give 0.
    return base::s16(from + diff * k / 15);
}

void set_position(Vertex& v, Position p) {
    v.x = p.x;
    v.y = p.y;
    v.z = p.z;
}

std::uint16_t length_of(std::int16_t x, std::int16_t y, std::int16_t z) {
    // Each square can reach 2^30, so three of them fit in an unsigned 32-bit sum but not in a
    // signed one.
    const std::uint32_t sum = static_cast<std::uint32_t>(x * x) + static_cast<std::uint32_t>(y * y) +
                              static_cast<std::uint32_t>(z * z);
    return base::isqrt(sum);
}

// Face normals of one frame into FaceShade; false when a component leaves 16 bits.
bool face_normals(const MorphFrame& frame) {
    for (int f = 0; f < FACE_COUNT; ++f) {
        const auto& c = object.frame_corners[f];
        const Vertex &p0 = frame[c[0]], &p1 = frame[c[1]], &p2 = frame[c[2]];
        const std::int32_t e1x = base::s16(p0.x - p1.x), e1y = base::s16(p0.y - p1.y), e1z = base::s16(p0.z - p1.z);
        const std::int32_t e2x = base::s16(p0.x - p2.x), e2y = base::s16(p0.y - p2.y), e2z = base::s16(p0.z - p2.z);
        // Each product fits in 32 bits; their difference may not, so it is formed wider.
        const std::int64_t nx = std::int64_t{e1z * e2y} - e1y * e2z;
        // The components form e2 x e1, so the corner order decides which way the normal points.
        // Corners (0,0,0), (10,0,0), (0,10,0) give nz = -100.
        const std::int64_t ny = std::int64_t{e1x * e2z} - e1z * e2x;
        const std::int64_t nz = std::int64_t{e1y * e2x} - e1x * e2y;
        for (const std::int64_t n : {nx, ny, nz})
            if (n < -32768 || n > 32767) return false;
        // There is one set of face shades for all frames, so each call overwrites the last frame's
        // normals, and vertex_normals must run before the next call.
        FaceShade& s = object.face_shades[f];
        s.nx = static_cast<std::int16_t>(nx);
        s.ny = static_cast<std::int16_t>(ny);
        s.nz = static_cast<std::int16_t>(nz);
        s.normal_length = length_of(s.nx, s.ny, s.nz);
    }
    return true;
}

// Average of the face normals around each vertex, one face per corner that is the vertex;
// false when a vertex is a corner of too many faces.
bool vertex_normals(MorphFrame& frame) {
    static std::array<std::array<std::uint16_t, 3>, VERTEX_COUNT> sums;  // wrap like 16-bit words
    static std::array<int, VERTEX_COUNT> uses;
    // The scratch arrays are static and keep the last frame's totals, so they are cleared on each
    // call.
    sums = {};
    uses = {};
    for (int f = 0; f < FACE_COUNT; ++f) {
        const FaceShade& s = object.face_shades[f];
        for (const std::uint16_t v : object.frame_corners[f]) {
            // Wrapping partial sums do no harm when the final total fits in 16 signed bits: 30000
            // + 10000 - 20000 passes through 40000 and still ends at 20000.
            sums[v][0] = static_cast<std::uint16_t>(sums[v][0] + static_cast<std::uint16_t>(s.nx));
            sums[v][1] = static_cast<std::uint16_t>(sums[v][1] + static_cast<std::uint16_t>(s.ny));
            sums[v][2] = static_cast<std::uint16_t>(sums[v][2] + static_cast<std::uint16_t>(s.nz));
            ++uses[v];
        }
    }
    for (int v = 0; v < VERTEX_COUNT; ++v) {
        const int c = uses[v];
        if (c > MAX_VERTEX_USES) return false;
        Vertex& out = frame[v];
        if (c == 0) {  // a vertex no face uses has no direction to light by
            out.nx = out.ny = out.nz = 0;
            out.normal_length = 0;
            continue;
        }
        // The word must be read as signed before dividing: 0xFFFA over 3 uses is -6 / 3 = -2, not
        // 65530 / 3. The branch above keeps c from being zero here.
        out.nx = static_cast<std::int16_t>(static_cast<std::int16_t>(sums[v][0]) / c);
        out.ny = static_cast<std::int16_t>(static_cast<std::int16_t>(sums[v][1]) / c);
        out.nz = static_cast<std::int16_t>(static_cast<std::int16_t>(sums[v][2]) / c);
        out.normal_length = length_of(out.nx, out.ny, out.nz);
    }
    return true;
}

}  // namespace

const ObjectContent& stored_object_content() { return stored_content; }

// Keeps the pointer, not a copy, so the content must stay alive until precompute_object has read
// it. Null selects the stored content again.
void use_object_content(const ObjectContent* content) { current_content = content ? content : &stored_content; }

bool build_object(const ObjectContent& content) {
    for (int f = 0; f < FACE_COUNT; ++f)
        for (int k = 0; k < 3; ++k) {
            // The list holds byte offsets into a shape at six bytes per vertex, so 18 becomes
            // vertex 3. Both corner tables receive the same index.
            const std::uint16_t index = static_cast<std::uint16_t>(word_at(content.face_list, 3 * f + k) / 6);
            object.projected_corners[f][k] = index;
            object.frame_corners[f][k] = index;
        }

    for (int i = 0; i < VERTEX_COUNT; ++i) object.shape_b[i] = position_at(content.shape_b, i);

    MorphFrame* frames = morph_frames();
    for (int i = 0; i < VERTEX_COUNT; ++i) {
        const Position a = position_at(content.shape_a, i);
        const Position b = object.shape_b[i];
        const Position c = position_at(content.shape_c, i);
        set_position(frames[0][i], a);
        set_position(frames[15][i], b);
        set_position(frames[30][i], c);
        // The shapes themselves are frames 0, 15 and 30; k fills 1..14 between the first two and
        // 16..29 between the last two.
        for (int k = 1; k < 15; ++k) {
            set_position(frames[k][i], {blend(a.x, b.x, k), blend(a.y, b.y, k), blend(a.z, b.z, k)});
            set_position(frames[15 + k][i], {blend(b.x, c.x, k), blend(b.y, c.y, k), blend(b.z, c.z, k)});
        }
    }

    for (int k = 0; k < MORPH_FRAME_COUNT; ++k)
        if (!face_normals(frames[k]) || !vertex_normals(frames[k])) return false;
    // Scene 1 lights ShapeB's faces, so frame 15's normals are the ones left behind.
    if (!face_normals(frames[15])) return false;

    // Sixteen copies of the map lie in two rows of eight, each lowered by 15 - t. Tile 15 is the
    // unchanged map; tile 9 sits in the second row, second column, and turns a texel of 40 into
    // 34. A face picks its brightness by its tile origin.
    for (int t = 0; t < 16; ++t) {
        const int column = (t % 8) * TEXTURE_TILE, row = (t / 8) * TEXTURE_TILE;
        for (int y = 0; y < TEXEL_MAP_SIZE; ++y)
            for (int x = 0; x < TEXEL_MAP_SIZE; ++x)
                object.texture[(row + y) * TEXTURE_WIDTH + column + x] =
                    static_cast<std::uint8_t>(content.texel_map[y * TEXEL_MAP_SIZE + x] - (15 - t));
    }
    return true;
}

// Reads the selection at the time of the call, so changing the content later has no effect until
// this runs again.
bool precompute_object() {
    return build_object(*current_content);
}

}  // namespace render3d
