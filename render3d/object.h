#pragma once
// The object of scenes 1 and 2 and everything precomputed from it at start-up.
#include <array>
#include <cstdint>

namespace render3d {

inline constexpr int VERTEX_COUNT = 285;
inline constexpr int FACE_COUNT = 563;
inline constexpr int MORPH_FRAME_COUNT = 31;

// The three face groups drawn as units.
inline constexpr int GROUP1_FIRST = 0, GROUP1_END = 412;    // main body
inline constexpr int GROUP2_FIRST = 412, GROUP2_END = 490;  // part at large positive x
inline constexpr int GROUP3_FIRST = 490, GROUP3_END = 563;  // part toward negative z

// Stored content sizes: a Shape is x, y, z words per vertex; a Face is three corner words, each
// the vertex index times 6 (the byte offset of the vertex in a Shape).
inline constexpr int SHAPE_BYTES = VERTEX_COUNT * 6;
inline constexpr int FACE_LIST_BYTES = FACE_COUNT * 6;
inline constexpr int TEXEL_MAP_SIZE = 32;
inline constexpr int TEXEL_MAP_BYTES = TEXEL_MAP_SIZE * TEXEL_MAP_SIZE;
// A vertex may be a corner of at most this many faces.
inline constexpr int MAX_VERTEX_USES = 20;

struct Vertex {
    std::int16_t x, y, z;
    std::uint16_t normal_length;
    std::int16_t nx, ny, nz;
};
static_assert(sizeof(Vertex) == 14);

using MorphFrame = std::array<Vertex, VERTEX_COUNT>;

struct FaceShade {
    std::int16_t nx, ny, nz;
    std::uint16_t normal_length;
    std::uint16_t tile_u, tile_v;
};

inline constexpr int TEXTURE_WIDTH = 256;
inline constexpr int TEXTURE_HEIGHT = 64;
inline constexpr int TEXTURE_TILE = 32;

struct Position {
    std::int16_t x, y, z;
};

// The object's working data; MorphFrames live in the shared scene block (render3d/storage.h).
struct ObjectData {
    // Vertex index of each corner, for the projected-vertex table and for a MorphFrame.
    std::array<std::array<std::uint16_t, 3>, FACE_COUNT> projected_corners;
    std::array<std::array<std::uint16_t, 3>, FACE_COUNT> frame_corners;
    std::array<FaceShade, FACE_COUNT> face_shades;
    // ShapeB as stored, which scene 1 turns without morphing.
    std::array<Position, VERTEX_COUNT> shape_b;
    alignas(64) std::array<std::uint8_t, TEXTURE_WIDTH * TEXTURE_HEIGHT> texture;
};

extern ObjectData object;

// The 31 MorphFrames, overlaid on the shared scene block.
MorphFrame* morph_frames();

// Where precompute_object reads its content: the program image's stored shapes, face list and
// texel map, unless another set has been put in their place (little-endian words).
struct ObjectContent {
    const std::uint8_t* shape_a;    // SHAPE_BYTES
    const std::uint8_t* shape_b;    // SHAPE_BYTES
    const std::uint8_t* shape_c;    // SHAPE_BYTES
    const std::uint8_t* face_list;  // FACE_LIST_BYTES
    const std::uint8_t* texel_map;  // TEXEL_MAP_BYTES
};
const ObjectContent& stored_object_content();
// nullptr puts the stored content back.
void use_object_content(const ObjectContent* content);

// Builds everything from the content; false when a face normal component leaves 16 bits or a
// vertex is a corner of more than MAX_VERTEX_USES faces (the work stops there).
bool build_object(const ObjectContent& content);

// Start-up step: build_object from the current content; false if a range check failed.
bool precompute_object();

}  // namespace render3d
