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

// The object's working data; MorphFrames live in the shared scene block (render3d/storage.h).
struct ObjectData {
    // Vertex index of each corner, for the projected-vertex table and for a MorphFrame.
    std::array<std::array<std::uint16_t, 3>, FACE_COUNT> projected_corners;
    std::array<std::array<std::uint16_t, 3>, FACE_COUNT> frame_corners;
    std::array<FaceShade, FACE_COUNT> face_shades;
    alignas(64) std::array<std::uint8_t, TEXTURE_WIDTH * TEXTURE_HEIGHT> texture;
};

extern ObjectData object;

// The 31 MorphFrames, overlaid on the shared scene block.
MorphFrame* morph_frames();

void precompute_object();

}  // namespace render3d
