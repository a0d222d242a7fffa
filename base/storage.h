#pragma once
// The object scenes' two large blocks. When scene 2 is over their memory is reused, in place,
// by the later scenes: whoever takes a block over overlays its own layout on these bytes.
#include <cstddef>
#include <cstdint>

namespace base {

inline constexpr std::size_t MORPH_FRAME_BLOCK_BYTES = 31u * 285u * 7u * 2u;  // 123,690
inline constexpr std::size_t DIVISION_TABLE_BLOCK_BYTES = 65536;

struct SceneBlocks {
    alignas(64) std::uint8_t morph_frames[MORPH_FRAME_BLOCK_BYTES + 22];  // padded to 64
    alignas(64) std::uint8_t division_table[DIVISION_TABLE_BLOCK_BYTES];
};

extern SceneBlocks scene_blocks;

}  // namespace base
