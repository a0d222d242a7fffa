#pragma once
// Indexed PNG files: the Screen's bytes with the DAC as the palette.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/text.h"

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
// The whole file in memory, compressed by libpng.
std::vector<std::uint8_t> compress_png(const IndexedImage& image, int aspect_x = 0, int aspect_y = 0);

// Writes the file under a temporary name and renames it into place once complete (over an
// existing file only with `replace`): no reader ever sees part of one. Returns "" or the
// reason, and leaves nothing at the path on failure.
std::string write_png(const std::string& path, const IndexedImage& image, int aspect_x = 0, int aspect_y = 0,
                      bool replace = true, bool* target_exists = nullptr);
// Reads 8-bit indexed PNGs only; the pixel aspect, when asked for, is 0:0 if the file has none.
bool read_png(const std::string& path, IndexedImage& image, int* aspect_x = nullptr, int* aspect_y = nullptr);

// The whole file in memory as compress_png makes it, but without compression or libpng.
std::vector<std::uint8_t> encode_png(const IndexedImage& image, int aspect_x = 0, int aspect_y = 0);

// Nearest-neighbour enlargement by whole factors.
IndexedImage scale_image(const IndexedImage& image, int fx, int fy);

// Nearest-neighbour enlargement to width x height; by whole factors, as scale_image.
IndexedImage enlarge_image(const IndexedImage& image, int width, int height);

// The Screen of mode 13h with the DAC as its palette.
IndexedImage screen_image(const std::uint8_t* vram, const std::array<std::uint8_t, 768>& dac);
// Text mode's screen as refresh `refresh` shows it, cursor and all: 720x400 in the VGA's default
// palette, whose pixels are 20 wide to 27 high on a 4:3 display.
IndexedImage text_image(const machine::TextScreen& text, std::uint64_t refresh);

// File names of a screenshot taken at a show time: "fixedpoint-0012.345s.png" and
// "fixedpoint-0012.345s-1600x1200.png"; the `n`th pair at that moment adds "-n" after the time.
std::string screenshot_name(double show_seconds, bool enlarged, int n = 1);

// Writes both screenshots into `dir`: the raw picture, whose pHYs chunk gives its pixel aspect on
// a 4:3 display (5:6 for 320x200), and a 1600x1200 enlargement with square pixels (5x across, 6x
// down for 320x200). Existing files keep their names: a second pair at the same moment gets "-2"
// and so on. Returns the paths written; on failure none, no file at all, and `error` says why.
std::vector<std::string> write_screenshots(const std::string& dir, const IndexedImage& raw, int aspect_x,
                                           int aspect_y, double show_seconds, std::string& error);
// The same for the Screen of mode 13h.
std::vector<std::string> write_screenshots(const std::string& dir, const std::uint8_t* vram,
                                           const std::array<std::uint8_t, 768>& dac, double show_seconds,
                                           std::string& error);

}  // namespace host
