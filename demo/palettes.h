#pragma once
// The four stored palettes: 256 entries of red, green, blue, each 0..63.
#include <array>
#include <cstdint>

namespace demo {

using Palette = std::array<std::uint8_t, 768>;

extern const Palette TexturePalette;
extern const Palette GouraudPalette;
extern const Palette LandscapePalette;
extern const Palette ClosingPalette;

}  // namespace demo
