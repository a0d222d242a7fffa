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

// A pixel aspect (width:height), when given, is stored as a pHYs chunk. pHYs counts pixels per
// unit length, the inverse: 320x200 shown at 4:3 has pixels 5 wide to 6 high, pHYs 6 by 5.
bool write_png(const std::string& path, const IndexedImage& image, int aspect_x = 0, int aspect_y = 0);
// Reads 8-bit indexed PNGs only; the pixel aspect, when asked for, is 0:0 if the file has none.
bool read_png(const std::string& path, IndexedImage& image, int* aspect_x = nullptr, int* aspect_y = nullptr);

// The whole file in memory, as write_png would write it but without compression.
std::vector<std::uint8_t> encode_png(const IndexedImage& image, int aspect_x = 0, int aspect_y = 0);

// Nearest-neighbour enlargement by whole factors.
IndexedImage scale_image(const IndexedImage& image, int fx, int fy);

// The Screen of mode 13h with the DAC as its palette.
IndexedImage screen_image(const std::uint8_t* vram, const std::array<std::uint8_t, 768>& dac);

// File names of a screenshot taken at a show time: "fixedpoint-0012.345s.png" and
// "fixedpoint-0012.345s-1600x1200.png".
std::string screenshot_name(double show_seconds, bool enlarged);

// Writes both screenshots into `dir`: the raw 320x200 picture, whose pHYs chunk gives the 5:6
// pixel aspect of a 4:3 display, and a 1600x1200 enlargement (5x across, 6x down) with square
// pixels. Returns the paths written; on failure none, with `error` set.
std::vector<std::string> write_screenshots(const std::string& dir, const std::uint8_t* vram,
                                           const std::array<std::uint8_t, 768>& dac, double show_seconds,
                                           std::string& error);

}  // namespace host
