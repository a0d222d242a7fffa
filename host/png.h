#pragma once
// Indexed PNG files: the Screen's bytes with the DAC as the palette.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct IndexedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;        // width * height palette indices
    std::array<std::uint8_t, 768> palette{}; // 8-bit red, green, blue
};

// 6-bit DAC levels to 8-bit: 0 -> 0, 63 -> 255, evenly between.
std::array<std::uint8_t, 768> dac_to_rgb8(const std::array<std::uint8_t, 768>& dac);

// pixel_aspect_x:y, when given, is stored as a pHYs chunk (e.g. 5:6 for 320x200 shown at 4:3).
bool write_png(const std::string& path, const IndexedImage& image, int aspect_x = 0, int aspect_y = 0);
bool read_png(const std::string& path, IndexedImage& image);

// Nearest-neighbour enlargement by whole factors.
IndexedImage scale_image(const IndexedImage& image, int fx, int fy);

}  // namespace host
